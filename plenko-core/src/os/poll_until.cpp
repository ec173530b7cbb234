/*
 * Runs poll() in a loop, working out the time left afresh each round, so that interruptions and
 * capped timeouts leave the deadline where it was.
 */
#include "plenko-core/src/os/poll_until.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace plenko {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::hours kLongestWait{24 * 365};

int poll_timeout_ms(Clock::duration remaining) {
    if (remaining <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX));
}

}  // namespace

// A deadline already past still gets one poll with a zero timeout, so descriptors that are ready
// are reported.
int poll_until(std::span<pollfd> watched, Clock::time_point deadline) noexcept {
    for (;;) {
        const int ready = ::poll(watched.data(), watched.size(), poll_timeout_ms(deadline - Clock::now()));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return ready;
        }
        if (ready == 0 && Clock::now() >= deadline) {
            return 0;
        }
    }
}

Clock::time_point deadline_in(std::chrono::milliseconds length) noexcept {
    return Clock::now() + std::min<Clock::duration>(length, kLongestWait);
}

}  // namespace plenko
