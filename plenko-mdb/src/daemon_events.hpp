#pragma once

// The daemon's events as log records. A cycle's record carries exactly the line standard error
// has always carried ("cycle: <outcome>" or "error: <error>") as its message, with the cycle's
// details as journal fields; every other event here is for the journal alone. Priorities:
// errors err, lost devices and an unreachable backend warning, their return notice, outcomes
// info, and an idle cycle without a card debug.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/log_record.hpp"
#include "plenko-mdb/src/cycle_report.hpp"
#include "plenko-mdb/src/pending_settlements.hpp"
#include "plenko-mdb/src/session.hpp"

namespace plenko {

// The daemon's own journal fields, next to the shared ones in log_record.hpp.
namespace fields {
inline constexpr FieldName version{"PLENKO_VERSION"};
inline constexpr FieldName settlement{"PLENKO_SETTLEMENT"};  // "commit" or "release"
inline constexpr FieldName age_sec{"PLENKO_AGE_SEC"};        // since a settlement was kept
inline constexpr FieldName attempts{"PLENKO_ATTEMPTS"};      // retries of a settlement so far
inline constexpr FieldName away_sec{"PLENKO_AWAY_SEC"};      // how long a device or the backend was away
}  // namespace fields

// The line a cycle leaves on standard error, and the message of its journal entry: the one
// place where that text is made.
[[nodiscard]] std::string cycle_line(const Result<Outcome>& ended);

// A cycle's entry: the cycle line with what the report knows (card, item, amount, UUID,
// outcome, reason, the time each phase took).
[[nodiscard]] LogRecord cycle_record(const Result<Outcome>& ended, const CycleReport& report);
// A failed attempt to link the board again: "error: <error>", as standard error shows it.
[[nodiscard]] LogRecord board_retry_record(const PlenkoError& error);

struct StartFacts {
    std::string_view version;
    std::string_view config_path;
    const Config& config;
};
[[nodiscard]] LogRecord start_record(const StartFacts& facts);

[[nodiscard]] LogRecord board_lost_record(const PlenkoError& error);
[[nodiscard]] LogRecord board_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord reader_lost_record();
[[nodiscard]] LogRecord reader_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord backend_unreachable_record(const ApiError& error);
[[nodiscard]] LogRecord backend_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord metrics_failed_record(std::string_view error);
// The first rewrite of the metrics file after failures.
[[nodiscard]] LogRecord metrics_back_record();

// A settlement the session left to be retried, and the store's error when it is kept in memory
// only.
[[nodiscard]] LogRecord settlement_kept_record(const std::string& uuid, SettlementKind kind,
                                               const std::optional<PlenkoError>& keep_failure);
// What a retry round did: one entry per settled, refused and deferred attempt, and one per
// failed write to the store.
[[nodiscard]] std::vector<LogRecord> settlement_round_records(const RetryRound& round);

}  // namespace plenko
