#pragma once

// A long wait cut into short slices. Between the slices the waiter tells its watchdog that it
// is alive, so that a process waiting on purpose is never taken for a stuck one, and each
// slice may end the whole wait early (a stop request, for one).

#include <chrono>
#include <functional>

namespace plenko {

// Waits up to its length; true ends the whole wait at once.
using SliceWait = std::function<bool(std::chrono::milliseconds)>;

// Waits `length` in slices of at most `slice`, calling `between_slices` before each one. True
// as soon as one slice's wait returns true; false once `length` has passed. A zero length
// waits no slice at all.
bool wait_in_slices(std::chrono::milliseconds length, std::chrono::milliseconds slice,
                    const std::function<void()>& between_slices, const SliceWait& wait);

// A SliceWait that only sleeps, for a pause that nothing ends early.
[[nodiscard]] bool sleep_slice(std::chrono::milliseconds length);

}  // namespace plenko
