#pragma once

// Deadlines from configured lengths in whole seconds. A configuration may hold any unsigned
// 64-bit number of seconds, far more than the monotonic clock can count, and an operator who
// configures centuries means "never": such lengths and deadlines come out as nothing instead
// of overflowing into the past.

#include <chrono>
#include <cstdint>
#include <optional>

namespace plenko {

// `secs` whole seconds on the monotonic clock, or nothing when that many do not fit.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> whole_seconds(std::uint64_t secs) noexcept;

// The point `secs` whole seconds after `start`, or nothing when it cannot be represented.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::chrono::steady_clock::time_point start, std::uint64_t secs) noexcept;

}  // namespace plenko
