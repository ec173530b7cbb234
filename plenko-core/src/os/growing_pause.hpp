#pragma once

// How long to wait before the next attempt to reach a device that has gone away: the first
// pause is short, so that a quick replug is noticed at once, and each further one doubles up
// to a ceiling, so that a device that stays away costs next to nothing.

#include <chrono>

namespace plenko {

class GrowingPause {
public:
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kFirst = std::chrono::seconds(1);
    static constexpr Duration kLongest = std::chrono::seconds(30);

    explicit GrowingPause(Duration first = kFirst, Duration longest = kLongest) noexcept;

    // The pause to keep now; the one after it is twice as long, but never above the ceiling.
    [[nodiscard]] Duration next() noexcept;
    // Starts over from the first pause, once the device is back.
    void reset() noexcept;

private:
    Duration first_;
    Duration longest_;
    Duration upcoming_;
};

}  // namespace plenko
