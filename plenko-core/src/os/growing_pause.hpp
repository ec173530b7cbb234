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

// The pauses between attempts to open a link again, for a link that may fail again right after
// it came back (a board that hangs up after every handshake). Coming back is not enough to start
// the pauses over: the link must have stayed up for a while, or every loss would cost only the
// first, short pause and the attempts would go on at that pace for ever.
class LinkBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kSteady = std::chrono::seconds(60);

    explicit LinkBackoff(GrowingPause pauses, Clock::duration steady = kSteady) noexcept;

    // The link works from `at` on.
    void up(Clock::time_point at) noexcept;
    // The link was lost at `at`. True when this begins a new outage: the link had stayed up for
    // the steady time (or had not been up at all), and the pauses start over from the first.
    bool lost(Clock::time_point at) noexcept;
    // The pause before the next attempt; each one is longer, up to the ceiling.
    [[nodiscard]] GrowingPause::Duration next_pause() noexcept;

private:
    GrowingPause pauses_;
    Clock::duration steady_;
    bool up_ = false;
    Clock::time_point up_since_{};
};

}  // namespace plenko
