#include "plenko-topup/src/payment_in_flight.hpp"

#include <utility>

namespace plenko {

void PaymentInFlight::begin(std::string key) {
    const std::lock_guard lock(mutex_);
    key_ = std::move(key);
}

void PaymentInFlight::end() {
    const std::lock_guard lock(mutex_);
    key_.reset();
}

std::optional<std::string> PaymentInFlight::key() const {
    const std::lock_guard lock(mutex_);
    return key_;
}

}  // namespace plenko
