/*
 * Keeps the state behind retry pauses: one class doubles a pause up to its ceiling, the other
 * decides at each loss whether that doubling starts over.
 */
#include "plenko-core/src/os/growing_pause.hpp"

#include <algorithm>

namespace plenko {

GrowingPause::GrowingPause(Duration first, Duration longest) noexcept
    : first_(first), longest_(std::max(first, longest)), upcoming_(first) {}

GrowingPause::Duration GrowingPause::next() noexcept {
    const Duration now = upcoming_;
    // Testing against half the ceiling caps the doubling: with 1 s and 30 s, the pauses run 1, 2,
    // 4, 8, 16, 30, 30.
    upcoming_ = upcoming_ >= longest_ / 2 ? longest_ : upcoming_ * 2;
    return now;
}

void GrowingPause::reset() noexcept {
    upcoming_ = first_;
}

LinkBackoff::LinkBackoff(GrowingPause pauses, Clock::duration steady) noexcept
    : pauses_(pauses), steady_(steady) {}

void LinkBackoff::up(Clock::time_point at) noexcept {
    up_ = true;
    up_since_ = at;
}

// Expects one call per loss: a second call without up() in between counts as fresh and resets the
// pauses.
bool LinkBackoff::lost(Clock::time_point at) noexcept {
    const bool fresh = !up_ || at - up_since_ >= steady_;
    if (fresh) {
        pauses_.reset();
    }
    up_ = false;
    return fresh;
}

GrowingPause::Duration LinkBackoff::next_pause() noexcept {
    return pauses_.next();
}

}  // namespace plenko
