#pragma once

// The records the journal probe logs, shared with the test that checks what arrived: a
// journal-only event, standard-error lines of every priority the programs use, a message and a
// field value with line feeds (the journal's binary-safe form), non-ASCII text, and integer
// and duration fields.

#include <chrono>
#include <vector>

#include "plenko-core/src/ops/log_record.hpp"

namespace plenko::probe {

inline std::vector<LogRecord> probe_records() {
    using namespace std::chrono_literals;
    std::vector<LogRecord> records;
    records.push_back(LogRecord::journal_only("plenko-mdb 0.1.0 starting", Priority::Info)
                          .field(fields::event, "startup")
                          .field("PLENKO_TRANSPORT", "tcp"));
    records.push_back(LogRecord::stderr_line("cycle: Committed", Priority::Info)
                          .field(fields::event, "cycle")
                          .field(fields::outcome, "Committed")
                          .field(fields::uid, "04A1B2C3")
                          .field(fields::item, 12)
                          .field(fields::amount, "1.50")
                          .field(fields::uuid, "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41")
                          .field("PLENKO_RESERVE_USEC", 1500us)
                          .field("PLENKO_COMMIT_USEC", 2ms));
    records.push_back(LogRecord::stderr_line("cycle: NoCard", Priority::Debug).field(fields::event, "cycle"));
    records.push_back(
        LogRecord::stderr_line("error: config error: line 1, column 2: oops\n1 | x\n  | ^", Priority::Err)
            .field(fields::reason, "two\nlines"));
    records.push_back(
        LogRecord::stderr_line("topup error: transport: Gr\xc3\xbc\xc3\x9f \xc2\xb7 =", Priority::Err)
            .field(fields::reason, "= starts with an equals sign"));
    records.push_back(
        LogRecord::journal_only("board lost", Priority::Warning).field(fields::event, "board-lost"));
    records.push_back(LogRecord::stderr_line("", Priority::Notice).field(fields::amount, ""));
    return records;
}

}  // namespace plenko::probe
