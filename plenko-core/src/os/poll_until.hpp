#pragma once

// A poll() that keeps to a deadline on the monotonic clock, for waits that watch several
// descriptors at once.

#include <poll.h>

#include <chrono>
#include <span>

namespace plenko {

// Waits until one of `watched` is ready or `deadline` has passed. A signal that interrupts the
// wait does not shorten or lengthen it, and a deadline further away than one poll can wait
// (about 24 days) is kept too. Returns the number of ready descriptors, 0 once the deadline
// has passed, or -1 with errno set when poll fails otherwise.
[[nodiscard]] int poll_until(std::span<pollfd> watched,
                             std::chrono::steady_clock::time_point deadline) noexcept;

// The point `length` from now; a length too long for the clock is held at a year, which
// every caller means as "as long as it takes".
[[nodiscard]] std::chrono::steady_clock::time_point deadline_in(std::chrono::milliseconds length) noexcept;

}  // namespace plenko
