/*
 * Turns a configured count of seconds into a length on the monotonic clock, then into a point in
 * time, and gives nothing at either stage when the clock's range would be exceeded.
 */
#include "plenko-core/src/os/deadline.hpp"

namespace plenko {

using Clock = std::chrono::steady_clock;

std::optional<Clock::duration> whole_seconds(std::uint64_t secs) noexcept {
    using Seconds = std::chrono::seconds;
    // Compared in seconds, before any multiplication, so that nothing can overflow.
    constexpr auto kMaxSecs = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
    if (secs > static_cast<std::uint64_t>(kMaxSecs)) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<Clock::duration>(Seconds(static_cast<Seconds::rep>(secs)));
}

std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::uint64_t secs) noexcept {
    const auto length = whole_seconds(secs);
    // Subtracting from the clock's maximum keeps the test itself from overflowing, as start +
    // length might; the length is not negative here.
    if (!length || start > Clock::time_point::max() - *length) {
        return std::nullopt;
    }
    return start + *length;
}

}  // namespace plenko
