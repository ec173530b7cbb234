#pragma once

// The lines a stand-in received or a child program wrote, recorded on one thread and waited for
// on another. A wait blocks on a condition variable until its condition holds or the time-out
// passes; nothing here sleeps.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::testing {

class LineLog {
public:
    using Clock = std::chrono::steady_clock;

    struct Line {
        std::string text;  // without its line feed
        Clock::time_point read_at;
    };

    void add(std::string text, Clock::time_point read_at);
    // No more lines will come: the stream they were read from has ended.
    void finish();

    [[nodiscard]] std::vector<Line> lines() const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::vector<std::string> texts() const;

    // True as soon as a line, earlier or later, equals `text` or satisfies `matches`; false
    // when the time-out passed first.
    [[nodiscard]] bool wait_for_line(std::string_view text, Clock::duration timeout) const;
    [[nodiscard]] bool wait_for_line(const std::function<bool(std::string_view)>& matches,
                                     Clock::duration timeout) const;
    // The general form: waits until `condition` holds for all lines so far.
    [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<Line>&)>& condition,
                                  Clock::duration timeout) const;
    [[nodiscard]] bool wait_for_finish(Clock::duration timeout) const;

    // The line numbered `index` (from 0) once it has come, for a reader that takes the lines in
    // order; nothing when the time-out passed first or the stream ended without it.
    [[nodiscard]] std::optional<Line> wait_for_line_at(std::size_t index, Clock::duration timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
    bool finished_ = false;
};

}  // namespace plenko::testing
