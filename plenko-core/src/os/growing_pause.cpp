#include "plenko-core/src/os/growing_pause.hpp"

#include <algorithm>

namespace plenko {

GrowingPause::GrowingPause(Duration first, Duration longest) noexcept
    : first_(first), longest_(std::max(first, longest)), upcoming_(first) {}

GrowingPause::Duration GrowingPause::next() noexcept {
    const Duration now = upcoming_;
    upcoming_ = upcoming_ >= longest_ / 2 ? longest_ : upcoming_ * 2;
    return now;
}

void GrowingPause::reset() noexcept {
    upcoming_ = first_;
}

}  // namespace plenko
