#pragma once

// A log sink in front of another that keeps one error repeated every cycle for hours (a
// Proxmark3 client that is missing, a reader that fails every poll) from burying everything
// else in the journal. Standard error still receives every line, as always; the journal
// receives the first at its own priority, the repeats at debug, and one entry when the error
// changes or ends, at the error's priority: the line, "…" and how often in how long, for
// example "… 8,640 times in 2 h".
//
//     EventLog events = EventLog::for_standard_error();
//     RepeatedErrors log(events);  // and log through `log`

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "plenko-core/src/ops/event_log.hpp"

namespace plenko {

namespace fields {
inline constexpr FieldName repeats{"PLENKO_REPEATS"};  // how often one error line was written
}  // namespace fields

// "8,640 times in 2 h": a count with thousands separators and a span rounded to seconds under
// two minutes, to minutes under two hours, to hours beyond.
[[nodiscard]] std::string repetition_text(std::size_t count, std::chrono::steady_clock::duration span);

class RepeatedErrors final : public LogSink {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `inner` outlives this sink. `now` tells the time of each line (tests give their own).
    explicit RepeatedErrors(LogSink& inner, Now now = Clock::now);
    RepeatedErrors(const RepeatedErrors&) = delete;
    RepeatedErrors& operator=(const RepeatedErrors&) = delete;
    // Reports a repetition that is still going on, as finish() does.
    ~RepeatedErrors() override;

    // Safe to call from several threads at once.
    void write(const LogRecord& record) noexcept override;
    // The program is ending: a repeated error is reported now, since no later line will end it.
    void finish() noexcept;

private:
    // One error line and its repetitions so far.
    struct Run {
        std::string message;
        Priority priority;
        std::size_t count = 1;
        Clock::time_point first;
        Clock::time_point last;
    };

    // Writes the summary of the current run, if it repeated, and forgets it. Holds the lock.
    void close_run() noexcept;

    LogSink& inner_;
    Now now_;
    std::mutex mutex_;
    std::optional<Run> run_;
};

}  // namespace plenko
