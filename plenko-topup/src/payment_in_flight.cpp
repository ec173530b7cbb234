/*
 * Keeps the facts of at most one top-up behind a mutex: a second begin replaces the first, and
 * pending returns a copy.
 */
#include "plenko-topup/src/payment_in_flight.hpp"

#include <utility>

namespace plenko {

void PaymentInFlight::begin(TopupFacts facts) {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(facts);
}

void PaymentInFlight::end() {
    const std::lock_guard lock(mutex_);
    pending_.reset();
}

std::optional<TopupFacts> PaymentInFlight::pending() const {
    const std::lock_guard lock(mutex_);
    return pending_;
}

}  // namespace plenko
