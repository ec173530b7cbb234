/*
 * Drives the channel that carries chosen amounts and cancels from copyable senders to one
 * receiver, and checks its order, its time-outs and the moment it reports a disconnect. The text
 * overloads turn a message or a failure into words, so most checks compare strings. A disconnect
 * depends on which senders are still alive, so the tests end a sender at a chosen point, by
 * resetting an optional or by moving it into a local with a block of its own. Several waits carry
 * the kGenerous deadline, which turns a lost wake-up into a time-out instead of a hang.
 */
#include "plenko-topup/src/amount_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace plenko {
namespace {

using namespace std::chrono_literals;
using Clock = AmountReceiver::Clock;

// Results as short texts, so that comparisons are unambiguous and failures readable.
std::string text(const AmountMessage& message) {
    // An empty message is the cancel, so an amount of 0 gives "amount 0" and stays distinct from
    // it.
    return message ? "amount " + std::to_string(*message) : "cancel";
}
std::string text(const std::expected<AmountMessage, TakeNowFailure>& taken) {
    if (taken) {
        return text(*taken);
    }
    switch (taken.error()) {
        case TakeNowFailure::Empty: return "empty";
        case TakeNowFailure::Disconnected: return "disconnected";
    }
    return "?";
}
std::string text(const std::expected<AmountMessage, TakeUntilFailure>& taken) {
    if (taken) {
        return text(*taken);
    }
    switch (taken.error()) {
        case TakeUntilFailure::TimedOut: return "timed out";
        case TakeUntilFailure::Disconnected: return "disconnected";
    }
    return "?";
}

// Long enough never to be reached by a correct channel, short enough to end a broken test.
constexpr auto kGenerous = 30s;

TEST(AmountChannelTest, DeliversChoicesAndCancelsInOrderFromEverySender) {
    auto [sender, receiver] = make_amount_channel();
    const AmountSender tile = sender;
    const AmountSender keypad = sender;
    const AmountMessage sent[] = {1500, std::nullopt, 0, 500};
    sender.send(sent[0]);
    tile.send(sent[1]);
    keypad.send(sent[2]);
    sender.send(sent[3]);

    for (const auto& expected : sent) {
        const auto taken = receiver.try_take();
        EXPECT_EQ(text(taken), text(expected));
    }
    // All three senders are still in scope, so a drained queue has to read as empty and not as
    // disconnected.
    EXPECT_EQ(text(receiver.try_take()), "empty");
}

TEST(AmountChannelTest, DisconnectedOnlyOnceTheQueueIsDrainedAndEverySenderIsGone) {
    auto channel = make_amount_channel();
    auto receiver = std::move(channel.receiver);
    // Held in optionals so that reset() can end each sender at an exact point between two takes.
    std::optional<AmountSender> first = std::move(channel.sender);
    std::optional<AmountSender> second = *first;

    first->send(700);
    first.reset();
    EXPECT_EQ(text(receiver.try_take()), "amount 700");
    EXPECT_EQ(text(receiver.try_take()), "empty") << "a sender is still alive";

    second->send(std::nullopt);
    second.reset();
    // Without a deadline this call returns only for a message or a disconnect; the cancel, queued
    // before the last sender went, has to come first.
    EXPECT_EQ(text(receiver.take_until(std::nullopt)), "cancel") << "queued before the last went";
    EXPECT_EQ(text(receiver.try_take()), "disconnected");
    EXPECT_EQ(text(receiver.take_until(std::nullopt)), "disconnected");
    EXPECT_EQ(text(receiver.take_until(Clock::now() + kGenerous)), "disconnected");
}

TEST(AmountChannelTest, WaitWithADeadline) {
    const struct {
        const char* name;
        bool queued;
        Clock::duration from_now;
        std::string expected;
    } cases[] = {
        {"queued message beats a passed deadline", true, -1s, "amount 250"},
        {"queued message beats a far deadline", true, kGenerous, "amount 250"},
        {"passed deadline on an empty queue", false, -1s, "timed out"},
        {"deadline now on an empty queue", false, 0s, "timed out"},
        {"short deadline on an empty queue", false, 20ms, "timed out"},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = make_amount_channel();
        if (c.queued) {
            sender.send(250);
        }
        // One time point serves as the limit for the wait and as the lower bound for the clock
        // check below. The sender stays alive, so an empty queue can only time out.
        const auto deadline = Clock::now() + c.from_now;
        EXPECT_EQ(text(receiver.take_until(deadline)), c.expected) << c.name;
        if (!c.queued) {
            EXPECT_GE(Clock::now(), deadline) << c.name << ": a time-out never comes early";
        }
    }
}

TEST(AmountChannelTest, WaitingReceiverWakesForAMessageOrTheLastSenderGoing) {
    for (const bool send_first : {true, false}) {
        auto channel = make_amount_channel();
        std::optional<std::expected<AmountMessage, TakeUntilFailure>> result;
        // The waiter may start before or after the main thread acts, and both orders must give the
        // same result. Reading result is sound only after the join.
        std::thread waiter([&] { result = channel.receiver.take_until(Clock::now() + kGenerous); });
        {
            const AmountSender sender = std::move(channel.sender);
            if (send_first) {
                sender.send(4200);
            }
        }
        waiter.join();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(text(*result), send_first ? "amount 4200" : "disconnected");
    }
}

TEST(AmountChannelTest, ManySendersOnManyThreadsLoseNothingAndKeepEachSendersOrder) {
    constexpr std::uint64_t kThreads = 4;
    constexpr std::uint64_t kPerThread = 2000;
    auto [sender, receiver] = make_amount_channel();
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, copy = sender] {
            for (std::uint64_t i = 0; i < kPerThread; ++i) {
                // Each value encodes its sender and position: thread 3 at i = 4 sends 3 * 2000 + 4
                // = 6004, and the receiver gets back 6004 / 2000 = 3 and 6004 % 2000 = 4.
                copy.send(t * kPerThread + i);
            }
        });
    }
    { const AmountSender gone = std::move(sender); }

    std::vector<std::uint64_t> next(kThreads, 0);
    std::uint64_t received = 0;
    for (;;) {
        // Each thread owns a copy of the sender and the original is gone, so the disconnect that
        // ends this loop comes only after the last thread's copy is destroyed.
        const auto taken = receiver.take_until(Clock::now() + kGenerous);
        if (!taken) {
            ASSERT_EQ(taken.error(), TakeUntilFailure::Disconnected);
            break;
        }
        ASSERT_TRUE(taken->has_value());
        const std::uint64_t thread = **taken / kPerThread;
        EXPECT_EQ(**taken % kPerThread, next[thread]) << "out of order from sender " << thread;
        // Continues from the value received, so a single gap is reported once and not again for
        // each later message.
        next[thread] = **taken % kPerThread + 1;
        ++received;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(AmountChannelTest, SendsWithoutAReceiverOrFromAMovedFromSenderAreDropped) {
    auto channel = make_amount_channel();
    AmountSender sender = channel.sender;
    AmountSender moved_to = std::move(channel.sender);
    channel.sender.send(1);  // moved-from: nothing happens
    EXPECT_EQ(text(channel.receiver.try_take()), "empty");

    { const AmountReceiver gone = std::move(channel.receiver); }
    sender.send(2);
    moved_to.send(std::nullopt);
    // Two senders are still alive here, so the answer comes from the receiver's own state and not
    // from the sender count.
    EXPECT_EQ(text(channel.receiver.try_take()), "disconnected") << "a moved-from receiver has no channel";
}

TEST(AmountChannelTest, AssignedSendersKeepTheCountRight) {
    auto [first, receiver] = make_amount_channel();
    auto other = make_amount_channel();
    AmountSender sender = other.sender;
    sender = first;  // leaves the other channel, joins this one
    const AmountSender& alias = sender;
    sender = alias;  // self-assignment changes nothing
    { const AmountSender drop = std::move(first); }
    EXPECT_EQ(text(receiver.try_take()), "empty") << "the assigned copy still counts";
    // Leaves the first channel with no sender, hence its disconnect, while the other channel keeps
    // one because the sender moved rather than vanished.
    sender = std::move(other.sender);
    EXPECT_EQ(text(receiver.try_take()), "disconnected");
    EXPECT_EQ(text(other.receiver.try_take()), "empty");
}

}  // namespace
}  // namespace plenko
