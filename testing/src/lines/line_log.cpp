/*
 * Keeps a growing list of timed lines behind one mutex and lets other threads wait for a state of
 * that list. Adding a line or finishing changes the state under the lock and then wakes the
 * waiters, which check their own condition again. Readers get copies, so nothing they hold changes
 * when more lines arrive.
 */
#include "testing/src/lines/line_log.hpp"

#include <algorithm>
#include <utility>

namespace plenko::testing {

void LineLog::add(std::string text, Clock::time_point read_at) {
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back(Line{std::move(text), read_at});
    }
    // Waiters may have different conditions, so all are woken.
    changed_.notify_all();
}

void LineLog::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

std::vector<LineLog::Line> LineLog::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t LineLog::size() const {
    const std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> LineLog::texts() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(lines_.size());
    for (const Line& line : lines_) {
        result.push_back(line.text);
    }
    return result;
}

bool LineLog::wait_for_line(std::string_view text, Clock::duration timeout) const {
    return wait_for_line([text](std::string_view line) { return line == text; }, timeout);
}

bool LineLog::wait_for_line(const std::function<bool(std::string_view)>& matches,
                            Clock::duration timeout) const {
    return wait_until(
        [&matches](const std::vector<Line>& lines) {
            return std::ranges::any_of(lines, [&](const Line& line) { return matches(line.text); });
        },
        timeout);
}

bool LineLog::wait_until(const std::function<bool(const std::vector<Line>&)>& condition,
                         Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, first before any waiting and again after each
    // wake-up. It must not call back into this log, as the mutex is not recursive.
    return changed_.wait_for(lock, timeout, [&] { return condition(lines_); });
}

bool LineLog::wait_for_finish(Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

std::optional<LineLog::Line> LineLog::wait_for_line_at(std::size_t index, Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    // Finishing also ends the wait, so the size is checked again: with 2 lines and a finished log,
    // index 1 still returns its line while index 2 gives nothing.
    if (!changed_.wait_for(lock, timeout, [&] { return lines_.size() > index || finished_; }) ||
        lines_.size() <= index) {
        return std::nullopt;
    }
    return lines_[index];
}

}  // namespace plenko::testing
