#pragma once

// Time as the top-up flow sees it: the monotonic now, pauses, and waits on the amount channel.
// The flow reaches all three through this one interface, so that a deadline computed from
// now() and the wait that honours it always agree on what time it is.

#include <chrono>
#include <expected>
#include <optional>

#include "plenko-topup/src/amount_channel.hpp"

namespace plenko {

class FlowClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    virtual ~FlowClock() = default;

    [[nodiscard]] virtual TimePoint now() = 0;
    // Blocks for `length`; Duration::max() stands for a pause too long to be represented.
    virtual void pause(Duration length) = 0;
    // AmountReceiver::take_until on this clock's time: the oldest message, waiting for one until
    // `deadline`, or for ever when there is none.
    [[nodiscard]] virtual std::expected<AmountMessage, TakeUntilFailure> take_until(
        AmountReceiver& amounts, std::optional<TimePoint> deadline) = 0;
};

// The real clock: std::chrono::steady_clock, this thread's sleep and the channel's own wait.
class SteadyFlowClock final : public FlowClock {
public:
    [[nodiscard]] TimePoint now() override;
    void pause(Duration length) override;
    [[nodiscard]] std::expected<AmountMessage, TakeUntilFailure> take_until(
        AmountReceiver& amounts, std::optional<TimePoint> deadline) override;
};

}  // namespace plenko
