/*
 * Runs the notifier against a real datagram socket and compares the messages that arrive. The
 * fixture sets up the environment variables a service manager would pass, and tests override them
 * in a narrower scope before building a notifier, since the environment is read at that point.
 * Watchdog timing is checked with time points handed in, without waiting.
 */
#include "plenko-core/src/ops/notifier.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/notify/notify_listener.hpp"
#include "testing/src/process/scoped_env.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::NotifyListener;
using testing::ScopedEnvVar;
using testing::ScratchDir;
using Messages = std::vector<std::string>;

// A real notification socket named by NOTIFY_SOCKET, as the service manager sets it up.
// sd_notify has queued its datagram when it returns, so draining right after a call sees it.
class NotifierTest : public ::testing::Test {
protected:
    NotifierTest() : listener(NotifyListener::bind(dir.path() / "notify.socket")) {}

    // A failed bind is reported here because fatal assertions do not work in a constructor;
    // failing in SetUp also keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(listener.has_value()) << listener.error(); }

    // Draining empties the queue, so each call returns only what was sent since the one before.
    Messages sent() { return listener->drain(); }

    // Declared first because members are initialised in this order, and both the listener and the
    // socket variable use its path.
    ScratchDir dir{"plenko-notifier-test"};
    std::expected<NotifyListener, std::string> listener;
    ScopedEnvVar socket{"NOTIFY_SOCKET", dir.path().string() + "/notify.socket"};
    // No value means unset, so a watchdog configured for the test run itself does not leak in.
    ScopedEnvVar interval{"WATCHDOG_USEC", std::nullopt};
    ScopedEnvVar watchdog_pid{"WATCHDOG_PID", std::nullopt};
};

TEST_F(NotifierTest, SendsReadyAndEachChangedStatusOnce) {
    Notifier notifier = Notifier::from_environment();
    EXPECT_TRUE(notifier.active());
    notifier.ready();
    EXPECT_EQ(sent(), Messages{"READY=1"});

    notifier.status("board connected");
    notifier.status("board connected");
    notifier.status("board lost");
    notifier.status("board connected");
    // Only the status sent last counts for dropping a repeat, so the first text goes out again
    // after a different one.
    EXPECT_EQ(sent(), (Messages{"STATUS=board connected", "STATUS=board lost", "STATUS=board connected"}));
}

TEST_F(NotifierTest, PingsTheWatchdogAtMostOncePerHalfInterval) {
    // Ten million microseconds are 10 s, so pings are at least 5 s apart.
    ScopedEnvVar usec("WATCHDOG_USEC", "10000000");
    Notifier notifier = Notifier::from_environment();
    ASSERT_EQ(notifier.watchdog_interval(), std::chrono::microseconds(10s));

    const auto start = Notifier::Clock::now();
    notifier.watchdog(start);
    EXPECT_EQ(sent(), Messages{"WATCHDOG=1"});
    notifier.watchdog(start + 1s);
    notifier.watchdog(start + 4999ms);
    EXPECT_EQ(sent(), Messages{});
    notifier.watchdog(start + 5s);
    EXPECT_EQ(sent(), Messages{"WATCHDOG=1"});
    // The half interval runs from the last ping sent, at 5 s: 9 s is only 4 s later and is
    // dropped, 10 s is due.
    notifier.watchdog(start + 9s);
    notifier.watchdog(start + 10s);
    EXPECT_EQ(sent(), Messages{"WATCHDOG=1"});
}

TEST_F(NotifierTest, LeavesTheWatchdogAloneWhenItIsNotThisProcesssOwn) {
    struct Case {
        const char* what;
        std::optional<std::string> usec;
        std::optional<std::string> pid;
    };
    const Case cases[] = {
        {"no watchdog", std::nullopt, std::nullopt},
        {"another process's watchdog", "10000000", std::to_string(::getppid())},
        {"a zero interval", "0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvVar usec("WATCHDOG_USEC", c.usec);
        ScopedEnvVar pid("WATCHDOG_PID", c.pid);
        Notifier notifier = Notifier::from_environment();
        EXPECT_EQ(notifier.watchdog_interval(), std::nullopt);
        notifier.watchdog();
        EXPECT_EQ(sent(), Messages{});
    }
}

TEST_F(NotifierTest, DoesNothingWithoutANotifySocket) {
    ScopedEnvVar unset("NOTIFY_SOCKET", std::nullopt);
    // With a watchdog configured, the missing socket is the only reason left for silence.
    ScopedEnvVar usec("WATCHDOG_USEC", "10000000");
    Notifier notifier = Notifier::from_environment();
    EXPECT_FALSE(notifier.active());
    notifier.ready();
    notifier.status("board connected");
    notifier.watchdog();
    EXPECT_EQ(sent(), Messages{});
}

}  // namespace
}  // namespace plenko
