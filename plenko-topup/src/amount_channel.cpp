/*
 * Carries amount messages from any number of senders to one receiver through a mutex-guarded deque
 * that both ends hold by shared_ptr. A send appends under the lock and wakes the receiver, which
 * takes from the front. The sender count and the receiver flag beside the queue tell each end
 * whether the other is still there. A null shared_ marks an end that was moved from or released.
 */
#include "plenko-topup/src/amount_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace plenko {

namespace amount_channel_detail {

// The state both ends share. Every field is guarded by `mutex`.
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;  // a message was queued, or the last sender went
    std::deque<AmountMessage> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace amount_channel_detail

using amount_channel_detail::Shared;

AmountChannel make_amount_channel() {
    auto shared = std::make_shared<Shared>();
    return AmountChannel{AmountSender(shared), AmountReceiver(shared)};
}

AmountSender::AmountSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    const std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
}

AmountSender::AmountSender(const AmountSender& other) : shared_(other.shared_) {
    if (shared_) {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
}

AmountSender& AmountSender::operator=(const AmountSender& other) {
    if (this != &other) {
        // The copy joins other's channel before the move assignment leaves the old one. With two
        // senders on one channel the count goes 2, 3, 2, and the emptied copy's destructor
        // subtracts nothing.
        AmountSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AmountSender::AmountSender(AmountSender&& other) noexcept : shared_(std::move(other.shared_)) {}

AmountSender& AmountSender::operator=(AmountSender&& other) noexcept {
    if (this != &other) {
        // Must come before the pointer is overwritten; otherwise the old channel's count would
        // stay one too high and its receiver would never see Disconnected.
        release();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

AmountSender::~AmountSender() {
    release();
}

void AmountSender::release() noexcept {
    if (!shared_) {
        return;
    }
    bool last = false;
    {
        const std::lock_guard lock(shared_->mutex);
        // Changed under the mutex because take_until tests the count under it; a change between
        // that test and the sleep would be a missed wake-up.
        last = --shared_->senders == 0;
    }
    if (last) {
        // A receiver waiting on an empty queue must learn that nothing can arrive any more.
        shared_->arrived.notify_all();
    }
    shared_.reset();
}

void AmountSender::send(AmountMessage message) const {
    if (!shared_) {
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) {
            return;
        }
        shared_->queue.push_back(message);
    }
    shared_->arrived.notify_one();
}

AmountReceiver::AmountReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AmountReceiver& AmountReceiver::operator=(AmountReceiver&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

AmountReceiver::~AmountReceiver() {
    release();
}

void AmountReceiver::release() noexcept {
    if (!shared_) {
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        // Senders may keep Shared alive long after this, so the queue is emptied here and not left
        // to its destructor.
        shared_->queue.clear();
    }
    shared_.reset();
}

std::expected<AmountMessage, TakeNowFailure> AmountReceiver::try_take() {
    if (!shared_) {
        return std::unexpected(TakeNowFailure::Disconnected);
    }
    const std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) {
        return std::unexpected(shared_->senders == 0 ? TakeNowFailure::Disconnected : TakeNowFailure::Empty);
    }
    // A cancel is a successful take too: the result then holds an empty optional, so callers test
    // the result first and the message second.
    const AmountMessage message = shared_->queue.front();
    shared_->queue.pop_front();
    return message;
}

std::expected<AmountMessage, TakeUntilFailure> AmountReceiver::take_until(
    std::optional<Clock::time_point> deadline) {
    if (!shared_) {
        return std::unexpected(TakeUntilFailure::Disconnected);
    }
    std::unique_lock lock(shared_->mutex);
    const auto ready = [this] { return !shared_->queue.empty() || shared_->senders == 0; };
    if (deadline) {
        // The return value is not needed: the lock is held again afterwards, and the queue and the
        // count decide the outcome.
        shared_->arrived.wait_until(lock, *deadline, ready);
    } else {
        shared_->arrived.wait(lock, ready);
    }
    if (shared_->queue.empty()) {
        return std::unexpected(shared_->senders == 0 ? TakeUntilFailure::Disconnected
                                                     : TakeUntilFailure::TimedOut);
    }
    const AmountMessage message = shared_->queue.front();
    shared_->queue.pop_front();
    return message;
}

}  // namespace plenko
