#pragma once

// The amount channel: how the window's callbacks hand the customer's choices to the top-up flow.
// An unbounded first-in-first-out queue of amount messages with any number of sending ends and
// one receiving end. Sending never blocks, so the UI thread never waits for the worker.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace plenko {

// A present amount in cents is the customer's choice; an absent one means cancel.
using AmountMessage = std::optional<std::uint64_t>;

namespace amount_channel_detail {
struct Shared;
}

struct AmountChannel;
// A new, empty channel with one sending end (copy it for more) and its receiving end.
[[nodiscard]] AmountChannel make_amount_channel();

// A sending end. Copies are further sending ends; the receiver learns that the channel is
// disconnected once every sending end is gone and the queue is empty.
class AmountSender {
public:
    AmountSender(const AmountSender& other);
    AmountSender& operator=(const AmountSender& other);
    AmountSender(AmountSender&& other) noexcept;
    AmountSender& operator=(AmountSender&& other) noexcept;
    ~AmountSender();

    // Queues the message and returns at once. Without a receiver (or on a moved-from sender)
    // the message is dropped silently: the caller has nobody to tell.
    void send(AmountMessage message) const;

private:
    friend AmountChannel make_amount_channel();
    explicit AmountSender(std::shared_ptr<amount_channel_detail::Shared> shared);
    void release() noexcept;

    std::shared_ptr<amount_channel_detail::Shared> shared_;
};

// Why try_take returned no message.
enum class TakeNowFailure : std::uint8_t { Empty, Disconnected };
// Why take_until returned no message.
enum class TakeUntilFailure : std::uint8_t { TimedOut, Disconnected };

// The one receiving end. When it goes, later sends are dropped and the queue is freed.
class AmountReceiver {
public:
    using Clock = std::chrono::steady_clock;

    AmountReceiver(AmountReceiver&& other) noexcept = default;
    AmountReceiver& operator=(AmountReceiver&& other) noexcept;
    AmountReceiver(const AmountReceiver&) = delete;
    AmountReceiver& operator=(const AmountReceiver&) = delete;
    ~AmountReceiver();

    // The oldest queued message, without waiting. Disconnected only when the queue is empty
    // and every sending end is gone.
    [[nodiscard]] std::expected<AmountMessage, TakeNowFailure> try_take();

    // The oldest message, waiting for one until `deadline` (for ever when absent). A queued
    // message always wins, also over a deadline that has passed; disconnection wins over the
    // time-out.
    [[nodiscard]] std::expected<AmountMessage, TakeUntilFailure> take_until(
        std::optional<Clock::time_point> deadline);

private:
    friend AmountChannel make_amount_channel();
    explicit AmountReceiver(std::shared_ptr<amount_channel_detail::Shared> shared);
    void release() noexcept;

    std::shared_ptr<amount_channel_detail::Shared> shared_;
};

struct AmountChannel {
    AmountSender sender;
    AmountReceiver receiver;
};

}  // namespace plenko
