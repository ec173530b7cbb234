/*
 * Runs Proxmark3CardReader against real child processes, mostly fake clients from the test data
 * directory. The tests cover how a client's exit and output become a UID, no card or a transport
 * error, and how the time-out or the output cap ends a run early. Most reads go through read_once,
 * which also checks for leftover descriptors and children. Several tests pass a scratch file as
 * the port, because the fake client gets that path as an argument and can leave a PID or its
 * arguments there for the test to read.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "plenko-core/src/card/proxmark3_reader.hpp"
#include "plenko-core/tests/card/card_test_support.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::card;
using testing::count_open_fds;
using testing::eventually;
using testing::has_no_children;
using testing::no_card;
using testing::process_has_ended;
using testing::read_whole_file;
using testing::ScratchDir;
using testing::transport_error;

// The expected error texts below spell this path out, so they have to change with it.
const std::string kPort = "/dev/ttyACM0";

std::string fake_client(std::string_view name) {
    return std::string(PLENKO_TEST_DATA_DIR) + "/" + std::string(name);
}

// Runs one read and checks that it left neither descriptors nor child processes behind.
UidResult read_once(Proxmark3CardReader& reader) {
    // The test process has descriptors of its own, so only the difference counts. Listing
    // /proc/self/fd opens one more, but it does so both times and cancels out.
    const std::size_t fds_before = count_open_fds();
    auto result = reader.read_uid();
    EXPECT_EQ(count_open_fds(), fds_before);
    // A client that was killed but not reaped fails this check too, since waitpid would still find
    // it. The check also needs the test process to have no other children.
    EXPECT_TRUE(has_no_children());
    return result;
}

TEST(Proxmark3ReaderTest, TurnsClientRunsIntoUidsNothingOrErrors) {
    // A failed exit outweighs a UID in the output, and the no-card text counts only in its own
    // spelling: in capitals the run is an error. A client that succeeds without printing an
    // identifier, as "true" does, means no card.
    const struct {
        const char* what;
        std::string pm3;
        // A std::string, so that one case can carry a NUL byte. A program argument ends at its
        // first NUL, so the reader has to refuse such a command instead of passing on just "hf".
        std::string command;
        UidResult expected;
    } cases[] = {
        {"coloured UID line", fake_client("pm3_uid_coloured.sh"), "hf legic reader", card("04A1B2C3")},
        {"lower-case LEGIC parts", fake_client("pm3_legic_lowercase.sh"), "hf legic reader",
         card("3C010203")},
        {"success without identifier", fake_client("pm3_no_uid.sh"), "hf legic reader", no_card()},
        {"no card, in colours", fake_client("pm3_select_failed.sh"), "hf legic reader", no_card()},
        {"no-card text in capitals", fake_client("pm3_select_failed_shouting.sh"), "hf legic reader",
         transport_error("pm3 exited exit status: 1 on /dev/ttyACM0 (device not reachable?)")},
        {"failure with a UID in the output", fake_client("pm3_offline.sh"), "hf legic reader",
         transport_error("pm3 exited exit status: 1 on /dev/ttyACM0 (device not reachable?)")},
        {"killed by a signal", fake_client("pm3_killed.sh"), "hf legic reader",
         transport_error("pm3 exited signal: 9 (SIGKILL) on /dev/ttyACM0 (device not reachable?)")},
        {"standard output before standard error", fake_client("pm3_stdout_first.sh"), "hf 14a reader",
         card("1111")},
        {"a stream that is not UTF-8", fake_client("pm3_invalid_utf8.sh"), "hf 14a reader", card("2222")},
        {"half a MiB of output before the UID", fake_client("pm3_flood.sh"), "hf legic reader",
         card("04A1B2C3")},
        {"program found in PATH, success", "true", "hf legic reader", no_card()},
        {"program found in PATH, failure", "false", "hf legic reader",
         transport_error("pm3 exited exit status: 1 on /dev/ttyACM0 (device not reachable?)")},
        {"program not in PATH", "plenko-no-such-client", "hf legic reader",
         transport_error("spawn plenko-no-such-client failed: No such file or directory (os error 2)")},
        {"missing path", "/nonexistent/pm3", "hf legic reader",
         transport_error("spawn /nonexistent/pm3 failed: No such file or directory (os error 2)")},
        {"not executable", "/dev/null", "hf legic reader",
         transport_error("spawn /dev/null failed: Permission denied (os error 13)")},
        {"NUL byte in the command", fake_client("pm3_uid_coloured.sh"), std::string("hf\0legic", 8),
         transport_error("spawn " + fake_client("pm3_uid_coloured.sh") +
                         " failed: Invalid argument (os error 22)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Proxmark3CardReader reader(c.pm3, kPort, c.command, 10s);
        EXPECT_EQ(read_once(reader), c.expected);
    }
}

TEST(Proxmark3ReaderTest, PassesPortAndCommandAsSeparateArgumentsWithoutAShell) {
    ScratchDir dir;
    const std::string marker = dir.file("marker");
    // A shell given this text would create the marker, through the separate touch, the $(...) or
    // the redirect, and would expand $HOME and the star.
    const std::string command = "hf legic reader; touch " + marker + " \"$(touch " + marker + ")\" '`touch " +
                                marker + "`' | cat > " + marker + " && echo $HOME\n*";
    // The port is also the file in which the client records its arguments. Its spaces would split
    // it into several arguments if the command line were joined and parsed again.
    const std::string args_file = dir.file("args with space");
    Proxmark3CardReader reader(fake_client("pm3_record_args.sh"), args_file, command, 10s);

    EXPECT_EQ(read_once(reader), no_card());
    // Each argument is followed by a NUL, which shows where one ends and the next begins. The
    // length 3 keeps that NUL, since the bare literal would stop before it.
    const std::string expected_args =
        std::string("-p\0", 3) + args_file + '\0' + std::string("-c\0", 3) + command + '\0';
    EXPECT_EQ(read_whole_file(args_file), expected_args);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A client that overruns its time-out is killed with the helper it started, and reaped.
TEST(Proxmark3ReaderTest, KillsAndReapsAClientThatOverrunsItsTimeout) {
    const struct {
        std::chrono::seconds timeout;
        // Zero means that the time is already up, not that there is no limit, and it is written in
        // nanoseconds.
        const char* duration_text;
    } cases[] = {
        {0s, "0ns"},
        {1s, "1s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration_text);
        ScratchDir dir;
        const std::string pid_file = dir.file("helper.pid");
        Proxmark3CardReader reader(fake_client("pm3_hangs.sh"), pid_file, "hf legic reader", c.timeout);

        EXPECT_EQ(read_once(reader),
                  transport_error("pm3 timed out after " + std::string(c.duration_text) + " on " + pid_file));
        // With no time at all the client may be killed before it starts its helper.
        const std::string helper = read_whole_file(pid_file);
        if (!helper.empty()) {
            const pid_t helper_pid = std::stoi(helper);
            // The helper is the client's child, not ours, so it cannot be waited for here. Its end
            // shows only in /proc and may come a moment after the read returns.
            EXPECT_TRUE(eventually([&] { return process_has_ended(helper_pid); })) << helper_pid;
        }
    }
}

// A client that floods either stream is killed once it has written more than the cap, long
// before its time-out, instead of filling the memory until then.
TEST(Proxmark3ReaderTest, KillsAClientWhoseOutputPassesTheCap) {
    for (const char* stream : {"stdout", "stderr"}) {
        SCOPED_TRACE(stream);
        ScratchDir dir;
        const std::string pid_file = dir.file("client.pid");
        // The stream name goes in as the command, which tells the client where to write. If the
        // cap did not work, the time-out would give a different error text and the comparison
        // would fail.
        Proxmark3CardReader reader(fake_client("pm3_endless.sh"), pid_file, stream, 20s);

        EXPECT_EQ(read_once(reader), transport_error("pm3 wrote more than 1048576 bytes on " + pid_file));
        const pid_t client = std::stoi(read_whole_file(pid_file));
        // No waiting is needed, unlike for a helper: the client is a direct child, and read_once
        // has just checked that it was reaped.
        EXPECT_TRUE(process_has_ended(client)) << client;
    }
}

TEST(Proxmark3ReaderTest, ReturnsOnceTheClientEndsEvenIfAHelperKeepsItsPipesOpen) {
    ScratchDir dir;
    const std::string pid_file = dir.file("helper.pid");
    Proxmark3CardReader reader(fake_client("pm3_leaves_helper.sh"), pid_file, "hf legic reader", 10s);

    // The helper still holds the write ends, so a reader that waited for the end of the streams
    // would run into the 10 s time-out and return an error instead of the card.
    EXPECT_EQ(read_once(reader), card("04A1B2C3"));
    const pid_t helper_pid = std::stoi(read_whole_file(pid_file));
    ::kill(helper_pid, SIGKILL);
}

TEST(Proxmark3ReaderTest, TakesItsSettingsFromTheConfiguration) {
    CardReaderKind::Proxmark3 settings;
    settings.port = kPort;
    settings.pm3 = fake_client("pm3_uid_coloured.sh");
    // A time-out far beyond the clock's range means no practical limit, not an overflow.
    settings.timeout_secs = std::numeric_limits<std::uint64_t>::max();
    Proxmark3CardReader reader(settings);
    EXPECT_EQ(read_once(reader), card("04A1B2C3"));

    ScratchDir dir;
    settings.pm3 = fake_client("pm3_hangs.sh");
    settings.port = dir.file("helper.pid");
    settings.timeout_secs = 0;
    Proxmark3CardReader hanging(settings);
    // The text names both the duration and the port, so one comparison shows that both settings
    // reached the reader.
    EXPECT_EQ(read_once(hanging), transport_error("pm3 timed out after 0ns on " + settings.port));
}

// The kiosk moves its reader to a worker thread, where signals may be blocked and SIGPIPE is
// ignored process-wide. The client still starts with nothing blocked and SIGPIPE at its
// default: its blocked and ignored signal masks come back as the two halves of the UID.
TEST(Proxmark3ReaderTest, WorksFromAnotherThreadAndGivesTheClientDefaultSignals) {
    // $$ is the shell's own PID, even inside $(...), so the masks are those the client was started
    // with. The labels make parse_uid join them, MCD first, into one UID.
    const std::string script =
        "echo \"MCD: $(grep SigBlk /proc/$$/status | cut -f2)\";"
        "echo \"MSN: $(grep SigIgn /proc/$$/status | cut -f2)\"";
    ScratchDir dir;
    const std::string client = dir.file("signal-masks.sh");
    {
        // The inner scope closes the file before it is run, because Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream out(client);
        out << "#!/bin/sh\n" << script << "\n";
    }
    std::filesystem::permissions(client, std::filesystem::perms::owner_all);

    struct sigaction ignore_pipe {};
    struct sigaction previous {};
    ignore_pipe.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, so the client would inherit this unless the
    // reader resets it. The setting is process-wide, so the old one is put back after the join.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore_pipe, &previous), 0);

    auto reader = std::make_unique<Proxmark3CardReader>(client, kPort, "hf legic reader", 10s);
    UidResult result = std::nullopt;
    std::thread worker([&result, owned = std::move(reader)] {
        // Blocked here and not in the main thread, because a child inherits the mask of the thread
        // that starts it.
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        result = owned->read_uid();
    });
    worker.join();
    ::sigaction(SIGPIPE, &previous, nullptr);

    ASSERT_TRUE(result.has_value() && result->has_value()) << ::testing::PrintToString(result);
    const std::string& masks = **result;
    // Each mask is 64 bits written as 16 hex digits, so two make 32.
    ASSERT_EQ(masks.size(), 32U) << masks;
    EXPECT_EQ(masks.substr(0, 16), "0000000000000000") << "blocked signals";
    const std::uint64_t ignored = std::stoull(masks.substr(16), nullptr, 16);
    // Signal n is bit n - 1, so SIGPIPE, 13 on Linux, is 0x1000. Just this bit is tested, since
    // the client may inherit other ignored signals from whatever started the tests.
    EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0U) << "ignored signals " << masks.substr(16);
    EXPECT_TRUE(has_no_children());
}

}  // namespace
}  // namespace plenko
