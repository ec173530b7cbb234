#include "plenko-topup/src/flow_clock.hpp"

#include <limits>
#include <thread>

namespace plenko {

FlowClock::TimePoint SteadyFlowClock::now() {
    return Clock::now();
}

void SteadyFlowClock::pause(Duration length) {
    std::this_thread::sleep_for(length);
}

std::expected<AmountMessage, TakeUntilFailure> SteadyFlowClock::take_until(
    AmountReceiver& amounts, std::optional<TimePoint> deadline) {
    return amounts.take_until(deadline);
}

std::optional<FlowClock::Duration> whole_seconds(std::uint64_t secs) {
    using Seconds = std::chrono::seconds;
    // Compare in seconds, before any multiplication, so that nothing can overflow.
    constexpr auto kMaxSecs = std::chrono::duration_cast<Seconds>(FlowClock::Duration::max()).count();
    if (secs > static_cast<std::uint64_t>(kMaxSecs)) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<FlowClock::Duration>(Seconds(static_cast<Seconds::rep>(secs)));
}

std::optional<FlowClock::TimePoint> deadline_after(FlowClock::TimePoint start, std::uint64_t secs) {
    const auto length = whole_seconds(secs);
    if (!length || start > FlowClock::TimePoint::max() - *length) {
        return std::nullopt;
    }
    return start + *length;
}

}  // namespace plenko
