#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/text.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/tests/ops/probe/probe_records.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/journal/journal_capture.hpp"
#include "testing/src/journal/private_journal.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::ChildExit;
using testing::JournalCapture;
using testing::JournalEntry;
using testing::JournalStream;
using testing::Mounts;
using testing::PrivateJournalRun;
using testing::ScratchDir;

TEST(LogRecordTest, KeepsFieldsInOrderAsJournalAssignments) {
    const auto record = LogRecord::stderr_line("cycle: Denied", Priority::Info)
                            .field(fields::outcome, "Denied")
                            .field(fields::item, 7U)
                            .field(fields::amount, std::string("0.80"))
                            .field("PLENKO_RESERVE_USEC", 1234567ns)
                            .field(fields::reason, "backend refused: http 422");
    EXPECT_EQ(record.message(), "cycle: Denied");
    EXPECT_EQ(record.priority(), Priority::Info);
    EXPECT_EQ(record.channel(), Channel::StandardError);
    const std::vector<std::string> expected = {"PLENKO_OUTCOME=Denied", "PLENKO_ITEM=7", "PLENKO_AMOUNT=0.80",
                                               "PLENKO_RESERVE_USEC=1234",
                                               "PLENKO_REASON=backend refused: http 422"};
    EXPECT_EQ(record.field_assignments(), expected);
    EXPECT_EQ(record.field_value(fields::reason), "backend refused: http 422");
    EXPECT_FALSE(record.has_field(fields::uuid));
    EXPECT_EQ(record.field_value(fields::uuid), "");
    // A name that merely starts like another is a different field.
    EXPECT_FALSE(
        LogRecord::journal_only("x", Priority::Debug).field("PLENKO_UIDS", "1").has_field(fields::uid));
}

// JOURNAL_STREAM must name exactly the descriptor's device and inode.
TEST(JournalStreamTest, MatchesOnlyTheDescriptorItNames) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd read_end(ends[0]);
    const UniqueFd write_end(ends[1]);
    struct stat status {};
    ASSERT_EQ(::fstat(write_end.get(), &status), 0);
    const std::string device = std::to_string(status.st_dev);
    const std::string inode = std::to_string(status.st_ino);

    EXPECT_TRUE(is_journal_stream((device + ":" + inode).c_str(), write_end.get()));

    const std::string mismatches[] = {
        device + ":" + std::to_string(status.st_ino + 1),
        std::to_string(status.st_dev + 1) + ":" + inode,
        "",
        ":",
        device + ":",
        ":" + inode,
        device + ":" + inode + ":1",
        device + ":" + inode + " ",
        "+" + device + ":" + inode,
        device + ";" + inode,
        "x:y",
    };
    for (const auto& value : mismatches) {
        EXPECT_FALSE(is_journal_stream(value.c_str(), write_end.get())) << value;
    }
    EXPECT_FALSE(is_journal_stream(nullptr, write_end.get()));

    const UniqueFd other(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_FALSE(is_journal_stream((device + ":" + inode).c_str(), other.get()));
    EXPECT_FALSE(is_journal_stream((device + ":" + inode).c_str(), -1));
}

// The lines standard error carries when it is not the journal, one per stderr record.
std::string expected_stderr() {
    std::string text;
    for (const auto& record : probe::probe_records()) {
        if (record.channel() == Channel::StandardError) {
            text += escape_for_log_line(record.message()) + "\n";
        }
    }
    return text;
}

// The journal probe, run as a child with the real libsystemd. Its journal socket, when there is
// one, is the capture, bind-mounted in a private mount namespace: the machine's journal is
// never reached.
class EventLogProgramTest : public ::testing::Test {
protected:
    ChildExit run_probe(std::optional<std::filesystem::path> capture_socket, JournalStream stream,
                        Mounts mounts) {
        PrivateJournalRun run;
        const std::string emulator = PLENKO_TEST_EMULATOR;
        if (emulator.empty()) {
            run.program = PLENKO_JOURNAL_PROBE;
        } else {
            run.program = emulator;
            run.arguments = {PLENKO_JOURNAL_PROBE};
        }
        run.capture_socket = std::move(capture_socket);
        run.journal_stream = stream;
        run.mounts = mounts;
        run.stderr_file = dir.path() / "stderr";
        auto exit = testing::run_with_private_journal(run);
        if (!exit && exit.error().kind == testing::IsolationFailure::Kind::Refused) {
            refused = exit.error().text;
            return {};
        }
        EXPECT_TRUE(exit.has_value()) << exit.error().text;
        EXPECT_TRUE(exit && exit->succeeded()) << "wait status " << (exit ? exit->wait_status : -1);
        return exit.value_or(ChildExit{});
    }

    std::string probe_stderr() const { return dir.read_file("stderr"); }

    ScratchDir dir{"plenko-event-log-test"};
    std::string refused;  // why a private mount namespace was refused; empty when it was not
};

TEST_F(EventLogProgramTest, SendsEachRecordAsOneNativeEntryWhenStandardErrorIsTheJournal) {
    auto capture = JournalCapture::bind(dir.path() / "journal.socket");
    ASSERT_TRUE(capture.has_value()) << capture.error();
    run_probe(capture->path(), JournalStream::StandardError, Mounts::Private);
    if (!refused.empty()) {
        GTEST_SKIP() << "no private mount namespace for a stand-in journal socket: " << refused;
    }

    auto entries = capture->drain();
    ASSERT_TRUE(entries.has_value()) << entries.error();
    const auto records = probe::probe_records();
    ASSERT_EQ(entries->size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LogRecord& record = records[i];
        const JournalEntry& entry = (*entries)[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + record.message());
        // Byte for byte the line standard error would have carried, outside text escaped alike.
        EXPECT_EQ(entry.value("MESSAGE"), escape_for_log_line(record.message()));
        EXPECT_EQ(entry.value("PRIORITY"), std::to_string(static_cast<int>(record.priority())));
        EXPECT_EQ(entry.value("SYSLOG_IDENTIFIER"), "ops-journal-probe");
        std::vector<std::string> plenko_fields;
        for (const auto& [name, value] : entry.fields) {
            if (name.starts_with("PLENKO_")) {
                plenko_fields.push_back(name + "=" + value);
            }
        }
        EXPECT_EQ(plenko_fields, record.field_assignments());
        EXPECT_EQ(entry.count("MESSAGE"), 1U);
        EXPECT_EQ(entry.count("PRIORITY"), 1U);
    }
    EXPECT_EQ(probe_stderr(), "") << "standard error must stay silent while the journal takes the entries";
}

TEST_F(EventLogProgramTest, FallsBackToTheStandardErrorLinesWhenTheJournalRefuses) {
    // JOURNAL_STREAM matches, but the journal socket has nobody behind it, so every send is
    // refused. (libsystemd takes a missing socket for a journal that is switched off and
    // reports success, so that case cannot fall back.)
    const auto dead = dir.path() / "dead.socket";
    {
        const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dead.c_str());
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    run_probe(dead, JournalStream::StandardError, Mounts::Private);
    if (!refused.empty()) {
        GTEST_SKIP() << "no private mount namespace for a stand-in journal socket: " << refused;
    }
    EXPECT_EQ(probe_stderr(), expected_stderr());
}

TEST_F(EventLogProgramTest, WritesOnlyTheStandardErrorLinesWhenStandardErrorIsNotTheJournal) {
    auto capture = JournalCapture::bind(dir.path() / "journal.socket");
    ASSERT_TRUE(capture.has_value()) << capture.error();
    // Unset, or left over from a parent whose standard error was the journal. The journal
    // socket is there all the same, so that a wrong decision shows in the capture.
    for (const JournalStream stream : {JournalStream::Unset, JournalStream::OtherFile}) {
        SCOPED_TRACE(stream == JournalStream::Unset ? "unset" : "naming another file");
        run_probe(capture->path(), stream, Mounts::Private);
        if (!refused.empty()) {
            GTEST_SKIP() << "no private mount namespace for a stand-in journal socket: " << refused;
        }
        EXPECT_EQ(probe_stderr(), expected_stderr());
        const auto entries = capture->drain();
        ASSERT_TRUE(entries.has_value()) << entries.error();
        EXPECT_TRUE(entries->empty());
    }
}

}  // namespace
}  // namespace plenko
