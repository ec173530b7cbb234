/*
 * Fixes the end of the wait up front, then alternates callback and slice until then, so time spent
 * in the callback counts towards the length.
 */
#include "plenko-core/src/os/sliced_wait.hpp"

#include <algorithm>
#include <thread>

#include "plenko-core/src/os/poll_until.hpp"

namespace plenko {

bool wait_in_slices(std::chrono::milliseconds length, std::chrono::milliseconds slice,
                    const std::function<void()>& between_slices, const SliceWait& wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = deadline_in(length);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        between_slices();
        // The last slice shrinks to what is left: 2500 ms in slices of 1000 gives about 1000, 1000
        // and 500.
        if (wait(std::min(std::chrono::ceil<std::chrono::milliseconds>(end - now), slice))) {
            return true;
        }
    }
    return false;
}

bool sleep_slice(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
    return false;
}

}  // namespace plenko
