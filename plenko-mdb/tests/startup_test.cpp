// Start-up of the real daemon: every stop with its exact message and exit status 101, what the
// board and the backend see before it, and the first cycles of a daemon that did start.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/sockets/refusing_port.hpp"
#include "testing/src/sockets/unanswered_address.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

constexpr int kStartupFailure = 101;

// How the daemon is started in one case. By default: a complete configuration with the mock
// reader in a file that PLENKO_CONFIG names, and a board that confirms the money format.
struct StartUp {
    DaemonRig& rig;
    std::string refusing_addr = {};               // a loopback address where connections are refused
    std::string unanswered_addr = {};             // one where they are neither taken nor refused
    std::optional<std::string> config_text = {};  // written instead of the configuration record
    std::string file_name = "plenko.toml";
    // The value of PLENKO_CONFIG: nothing unsets it; by default the written file.
    std::optional<std::optional<std::string>> plenko_config = {};
    bool working_directory_is_scratch = false;
};

enum class Expect : std::uint8_t { Exactly, StartsWith };

struct StopCase {
    const char* name;
    std::function<void(StartUp&)> prepare;
    Expect match;
    std::string message;
    // What the board receives before the stop; nothing when the daemon never connects.
    std::vector<std::string> board_lines;
};

const std::vector<std::string> kHandshake = {"C,0", "C,SETCONF,mdb-decimal-places=2",
                                             "C,SETCONF,mdb-scale-factor=1"};

const StopCase kStops[] = {
    {"ConfigFileMissing",
     [](StartUp& s) {
         s.plenko_config = std::optional<std::string>((s.rig.dir.path() / "missing.toml").string());
     },
     Expect::Exactly,
     "read config.toml: No such file or directory (os error 2)",
     {}},
    {"NoConfigTomlInTheWorkingDirectory",
     [](StartUp& s) {
         s.plenko_config = std::optional<std::string>();
         s.working_directory_is_scratch = true;
     },
     Expect::Exactly,
     "read config.toml: No such file or directory (os error 2)",
     {}},
    {"EmptyConfigPath",
     [](StartUp& s) { s.plenko_config = std::optional<std::string>(""); },
     Expect::Exactly,
     "read config.toml: No such file or directory (os error 2)",
     {}},
    {"ConfigPathIsADirectory",
     [](StartUp& s) { s.plenko_config = std::optional<std::string>(s.rig.dir.path().string()); },
     Expect::Exactly,
     "read config.toml: Is a directory (os error 21)",
     {}},
    {"ConfigNotUtf8",
     [](StartUp& s) { s.config_text = "[ostrum]\nbase_url = \"\xff\"\n"; },
     Expect::Exactly,
     "read config.toml: stream did not contain valid UTF-8",
     {}},
    // An endless device is not read to the end of the memory.
    {"ConfigPathIsAnEndlessDevice",
     [](StartUp& s) { s.plenko_config = std::optional<std::string>("/dev/zero"); },
     Expect::Exactly,
     "read config.toml: file larger than 1048576 bytes",
     {}},
    {"DecimalPlacesOutOfRange",
     [](StartUp& s) { s.rig.config.mdb.decimal_places = 5; },
     Expect::Exactly,
     R"(parse config: Config("mdb.decimal_places must be 0-3, got 5"))",
     {}},
    // The TOML reader's description spans several lines; the stop message stays one line.
    {"MissingMdbTable",
     [](StartUp& s) {
         const std::string full = to_toml(s.rig.config);
         s.config_text = full.substr(0, full.find("[mdb]"));
     },
     Expect::StartsWith,
     R"(parse config: Config("line 1, column 1: missing field `mdb`\n)",
     {}},
    {"ConnectionRefused",
     [](StartUp& s) { s.rig.config.transport.link = TransportConfig::Tcp{s.refusing_addr}; },
     Expect::Exactly,
     R"x(open mdb device: Transport("Connection refused (os error 111)"))x",
     {}},
    // The daemon gives up on its own after a few seconds, not after the system's two minutes.
    {"ConnectionNeverAnswered",
     [](StartUp& s) { s.rig.config.transport.link = TransportConfig::Tcp{s.unanswered_addr}; },
     Expect::Exactly,
     R"x(open mdb device: Transport("Connection timed out (os error 110)"))x",
     {}},
    // The store is opened before the board, which therefore hears nothing.
    {"PendingSettlementsFolderMissing",
     [](StartUp& s) {
         s.rig.config.mdb.pending_settlements = (s.rig.dir.path() / "no-folder" / "pending.sqlite3").string();
     },
     Expect::StartsWith,
     R"(open pending settlements: Config("pending settlements at )",
     {}},
    {"Rc522AfterTheHandshake",
     [](StartUp& s) { s.rig.config.card_reader.kind.reader = CardReaderKind::Rc522{}; }, Expect::Exactly,
     "rc522 reader configured but binary built without the 'rc522' feature", kHandshake},
    {"SerialReaderCannotOpen",
     [](StartUp& s) {
         s.rig.config.card_reader.kind.reader =
             CardReaderKind::Serial{(s.rig.dir.path() / "no-tty").string(), 9600};
     },
     Expect::Exactly,
     R"x(open serial card reader: Transport("serial card reader open failed: No such file or directory (os error 2)"))x",
     kHandshake},
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StartupStopTest : public ::testing::TestWithParam<StopCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, StartupStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

std::unique_ptr<WatchedProgram> start(const StartUp& s) {
    const std::string text = s.config_text.value_or(to_toml(s.rig.config));
    const auto path = s.rig.dir.write_file(s.file_name, text);
    WatchedProgram::Options options{.binary = PLENKO_MDB_BINARY, .environment = {}, .working_directory = {}};
    options.environment.emplace_back("PLENKO_CONFIG", s.plenko_config.value_or(path.string()));
    if (s.working_directory_is_scratch) {
        options.working_directory = s.rig.dir.path().string();
    }
    return std::make_unique<WatchedProgram>(options);
}

TEST_P(StartupStopTest, StopsWithItsMessageAndStatus) {
    const StopCase& c = GetParam();
    DaemonRig rig;
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    const RefusingPort refusing;
    const auto unanswered = must(UnansweredAddress::open());
    StartUp startup{.rig = rig, .refusing_addr = refusing.addr(), .unanswered_addr = unanswered.addr()};
    c.prepare(startup);
    rig.answer_handshake();
    auto daemon = start(startup);

    EXPECT_EQ(daemon->wait_for_exit(kPatience), kStartupFailure);
    const auto log = daemon->texts();
    ASSERT_EQ(log.size(), 1U) << ::testing::PrintToString(log);
    switch (c.match) {
        case Expect::Exactly: EXPECT_EQ(log[0], c.message); break;
        case Expect::StartsWith: EXPECT_TRUE(log[0].starts_with(c.message)) << log[0]; break;
    }
    EXPECT_EQ(rig.board.received(), c.board_lines);
    EXPECT_EQ(rig.ostrum.request_count(), 0U);
}

// A board that never confirms: the daemon gives up two seconds after the first setting, which
// it names, and never sends the second.
TEST(StartupTest, SilentBoardStopsTheHandshake) {
    DaemonRig rig;
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    rig.start();
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), kStartupFailure);
    const auto stopped_at = std::chrono::steady_clock::now();
    EXPECT_EQ(
        rig.daemon->texts(),
        std::vector<std::string>{
            R"(configure MDB money format: Mdb("money format handshake: no c,SET,OK for mdb-decimal-places; )"
            R"(refusing to run with an unconfirmed money format"))"});
    EXPECT_EQ(rig.board.received(), (std::vector<std::string>{"C,0", "C,SETCONF,mdb-decimal-places=2"}));
    EXPECT_GE(stopped_at - rig.daemon->started_at(), 2s);
    EXPECT_EQ(rig.ostrum.request_count(), 0U);
}

// Without PLENKO_CONFIG the daemon reads config.toml in its working directory, and runs.
TEST(StartupTest, ReadsConfigTomlFromTheWorkingDirectory) {
    DaemonRig rig;
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    rig.answer_handshake();
    StartUp startup{.rig = rig,
                    .file_name = "config.toml",
                    .plenko_config = std::optional<std::string>(),
                    .working_directory_is_scratch = true};
    auto daemon = start(startup);

    std::vector<std::string> expected = kHandshake;
    expected.emplace_back("C,1");
    EXPECT_EQ(first(rig.board_lines(expected.size()), expected.size()), expected);
    EXPECT_TRUE(daemon->wait_for_line("cycle: NoCard", kPatience))
        << ::testing::PrintToString(daemon->texts());
    EXPECT_TRUE(daemon->running());
}

// The mock reader never reports a card: cycle after cycle enables the board and ends without a
// card, with no pause in between and nothing sent to the backend.
TEST(StartupTest, MockReaderCyclesWithoutPause) {
    DaemonRig rig;
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    rig.answer_handshake();
    rig.start();

    // A pause of a second per cycle would need twenty seconds for these.
    constexpr std::size_t kCycles = 20;
    ASSERT_TRUE(rig.daemon->wait_until([](const auto& lines) { return lines.size() >= kCycles; }, 10s))
        << rig.daemon->lines().size() << " lines";
    for (const std::string& text : rig.daemon->texts()) {
        EXPECT_EQ(text, "cycle: NoCard");
    }
    const auto board = rig.board_lines(kHandshake.size() + kCycles);
    EXPECT_EQ(first(board, kHandshake.size()), kHandshake);
    EXPECT_TRUE(std::all_of(board.begin() + kHandshake.size(), board.end(),
                            [](const std::string& line) { return line == "C,1"; }));
    EXPECT_EQ(rig.ostrum.request_count(), 0U);
}

// A Proxmark3 client that does not exist does not stop the start-up; each cycle reports the
// reader's failure and pauses a second before the next.
TEST(StartupTest, ReaderFailuresAreReportedPerCycleWithAPause) {
    DaemonRig rig;
    rig.config.card_reader.kind.reader =
        CardReaderKind::Proxmark3{"/dev/ttyACM0", (rig.dir.path() / "no-pm3").string(), "hf legic reader", 5};
    rig.answer_handshake();
    rig.start();

    ASSERT_TRUE(rig.daemon->wait_until([](const auto& lines) { return lines.size() >= 2; }, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    const auto lines = rig.daemon->lines();
    for (const auto& line : lines) {
        EXPECT_TRUE(line.text.starts_with("error: transport: ")) << line.text;
    }
    // Generous: without the pause the two lines would be milliseconds apart.
    EXPECT_GE(lines[1].read_at - lines[0].read_at, 500ms);
    std::vector<std::string> expected = kHandshake;
    expected.insert(expected.end(), {"C,1", "C,1"});
    // The board reads on a thread of its own: wait for its lines rather than take what it has.
    EXPECT_EQ(first(rig.board_lines(expected.size()), expected.size()), expected);
    EXPECT_TRUE(rig.daemon->running());
}

}  // namespace
}  // namespace plenko::test
