#pragma once

// Where the programs' events go. When the service manager connected standard error to the
// journal, each event becomes a native journal entry with its priority and fields, and its
// message is exactly the text the line would have had. Otherwise standard error receives the
// programs' standard-error lines and nothing else: events meant for the journal alone are dropped.

#include <cstdint>

#include "plenko-core/src/ops/log_record.hpp"

namespace plenko {

// What the programs log through. Tests give the code under test a recording sink instead.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Never fails and never throws: there is nowhere to report a failure to log.
    virtual void write(const LogRecord& record) noexcept = 0;
};

class EventLog final : public LogSink {
public:
    enum class Destination : std::uint8_t {
        StandardError,  // standard-error lines only, through log_line
        // Native journal entries; a line the journal refuses goes to standard error instead.
        // (libsystemd reports success when the journal socket does not exist at all, taking
        // that for a journal switched off on purpose.)
        Journal,
    };

    // Decides once whether standard error is the journal (see stderr_is_journal).
    [[nodiscard]] static EventLog for_standard_error();

    explicit EventLog(Destination destination) noexcept : destination_(destination) {}

    [[nodiscard]] Destination destination() const noexcept { return destination_; }

    // Safe to call from several threads at once: it keeps no state of its own.
    void write(const LogRecord& record) noexcept override;

private:
    Destination destination_;
};

// The service manager's documented test: JOURNAL_STREAM holds "<device>:<inode>" in decimal
// and names the stream that standard error is connected to. A variable left over from a parent
// whose standard error was the journal no longer matches once standard error is redirected.
[[nodiscard]] bool stderr_is_journal() noexcept;

// The same test for any descriptor and variable value; nullptr means the variable is unset.
[[nodiscard]] bool is_journal_stream(const char* journal_stream, int fd) noexcept;

}  // namespace plenko
