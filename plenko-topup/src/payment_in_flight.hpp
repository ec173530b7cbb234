#pragma once

// The top-up whose payment the flow is waiting for. The worker marks it while it waits; the
// main thread looks at it when the kiosk is told to stop, because the customer may be paying
// at the terminal at that very moment and the key is what the backend knows the payment by.

#include <mutex>
#include <optional>
#include <string>

namespace plenko {

class PaymentInFlight {
public:
    // The flow is about to create an intent with `key` and will wait for its payment.
    void begin(std::string key);
    // The payment's outcome is known, or the flow has given up waiting for it.
    void end();
    // The key of the payment being waited for, if any; from any thread.
    [[nodiscard]] std::optional<std::string> key() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> key_;
};

}  // namespace plenko
