#pragma once

// The top-up whose payment the flow is waiting for. The worker marks it while it waits; the
// main thread looks at it when the kiosk is told to stop, because the customer may be paying
// at the terminal at that very moment and the key is what the backend knows the payment by.

#include <mutex>
#include <optional>

#include "plenko-topup/src/topup_facts.hpp"

namespace plenko {

class PaymentInFlight {
public:
    // The flow is about to create an intent with `facts.key` and will wait for its payment.
    void begin(TopupFacts facts);
    // The payment's outcome is known, or the flow has given up waiting for it.
    void end();
    // The top-up whose payment is being waited for, if any; from any thread.
    [[nodiscard]] std::optional<TopupFacts> pending() const;

private:
    mutable std::mutex mutex_;
    std::optional<TopupFacts> pending_;
};

}  // namespace plenko
