/*
 * Passes the flow's three uses of time on to the standard library and the channel; steady time
 * keeps deadlines unaffected by wall-clock changes.
 */
#include "plenko-topup/src/flow_clock.hpp"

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

}  // namespace plenko
