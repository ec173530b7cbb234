// The daemon's command line: each flag's exit status and output, and that none of them starts
// a second daemon against the board or calls the backend.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/process/run_program.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

using ::testing::StartsWith;

const std::string kUsageLine =
    "Usage: plenko-mdb [--check-config | --probe | --pending | --version | --help]\n";

enum class Output : std::uint8_t { Exactly, StartsWith };

struct FlagCase {
    const char* name;
    std::vector<std::string> arguments;
    // The configuration written for the run, after `adjust`; nothing leaves no file at all.
    std::function<std::optional<std::string>(DaemonRig&)> config;
    int exit_status;
    Output match;
    std::string standard_output;  // "<config>" stands for the configuration's path
    std::string standard_error;
};

std::optional<std::string> sound(DaemonRig& rig) {
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    return to_toml(rig.config);
}

std::optional<std::string> no_file(DaemonRig&) {
    return std::nullopt;
}

std::string replace_path(std::string text, const std::string& path) {
    for (auto at = text.find("<config>"); at != std::string::npos; at = text.find("<config>")) {
        text.replace(at, 8, path);
    }
    return text;
}

const FlagCase kFlags[] = {
    {"Version", {"--version"}, sound, 0, Output::Exactly, "plenko-mdb " PLENKO_EXPECTED_VERSION "\n", ""},
    {"Help", {"--help"}, sound, 0, Output::StartsWith, kUsageLine, ""},
    {"UnknownOption",
     {"--verbose"},
     sound,
     2,
     Output::StartsWith,
     "",
     "plenko-mdb: unrecognised arguments: --verbose\n" + kUsageLine},
    {"TwoOptions",
     {"--version", "--help"},
     sound,
     2,
     Output::StartsWith,
     "",
     "plenko-mdb: unrecognised arguments: --version --help\n" + kUsageLine},
    {"AConfigurationPath",
     {"/etc/plenko/plenko.toml"},
     sound,
     2,
     Output::StartsWith,
     "",
     "plenko-mdb: unrecognised arguments: /etc/plenko/plenko.toml\n" + kUsageLine},
    {"CheckConfigSound", {"--check-config"}, sound, 0, Output::Exactly, "<config>: OK\n", ""},
    {"CheckConfigEveryProblemWithItsKey",
     {"--check-config"},
     [](DaemonRig& rig) -> std::optional<std::string> {
         rig.config.ostrum = {"ostrum.example.org", ""};
         rig.config.transport.link = TransportConfig::Serial{(rig.dir.path() / "ttyBOARD").string(), 115200};
         rig.config.card_reader.kind.reader =
             CardReaderKind::Proxmark3{"/dev/null", (rig.dir.path() / "pm3").string(), "hf legic reader", 10};
         return to_toml(rig.config);
     },
     101,
     Output::Exactly,
     "",
     "<config>: ostrum.base_url: \"ostrum.example.org\" has no scheme; it must begin with https:// (or "
     "http://)\n"
     "<config>: ostrum.device_token: is empty\n"
     "<config>: transport.serial.path: <dir>/ttyBOARD does not exist\n"
     "<config>: card_reader.kind.proxmark3.pm3: \"<dir>/pm3\" is not an executable file\n"},
    // A password in the base URL is a secret like the token: the problem is shown without it.
    {"CheckConfigHidesCredentialsInTheBaseUrl",
     {"--check-config"},
     [](DaemonRig& rig) -> std::optional<std::string> {
         rig.config.ostrum.base_url = "ftp://operator:hunter2@ostrum.example.org/api";
         rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
         return to_toml(rig.config);
     },
     101,
     Output::Exactly,
     "",
     "<config>: ostrum.base_url: \"ftp://***@ostrum.example.org/api\" has the scheme \"ftp\"; it must be "
     "https "
     "or http\n"},
    {"CheckConfigRc522",
     {"--check-config"},
     [](DaemonRig& rig) -> std::optional<std::string> {
         rig.config.card_reader.kind.reader = CardReaderKind::Rc522{};
         return to_toml(rig.config);
     },
     101,
     Output::Exactly,
     "",
     "<config>: card_reader.kind: rc522 reader configured but binary built without the 'rc522' feature\n"},
    {"CheckConfigThatDoesNotLoad",
     {"--check-config"},
     [](DaemonRig& rig) -> std::optional<std::string> {
         rig.config.mdb.scale_factor = 0;
         return to_toml(rig.config);
     },
     101,
     Output::Exactly,
     "",
     "<config>: config error: mdb.scale_factor must be 1-100, got 0\n"},
    // Both would only show once the daemon runs: the metrics as an error on every write, the
    // store as a damaged file set aside at the start.
    {"CheckConfigTheMetricsFolderAndTheStore",
     {"--check-config"},
     [](DaemonRig& rig) -> std::optional<std::string> {
         rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
         rig.config.metrics.textfile = (rig.dir.path() / "absent" / "plenko.prom").string();
         rig.config.mdb.pending_settlements =
             rig.dir.write_file("pending.db", std::string(1024, 'x')).string();
         return to_toml(rig.config);
     },
     101,
     Output::Exactly,
     "",
     "<config>: metrics.textfile: the folder <dir>/absent does not exist\n"
     "<config>: mdb.pending_settlements: pending settlements at <dir>/pending.db: preparing \"PRAGMA "
     "quick_check\": file is not a database; at its start the daemon sets it aside and begins a fresh one\n"},
    {"CheckConfigWithoutAFile",
     {"--check-config"},
     no_file,
     101,
     Output::Exactly,
     "",
     "<config>: cannot read: No such file or directory (os error 2)\n"},
};

void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<FlagCase> {};

INSTANTIATE_TEST_SUITE_P(Flags, CommandLineTest, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CommandLineTest, AnswersWithoutStartingTheDaemon) {
    const FlagCase& c = GetParam();
    DaemonRig rig;
    rig.answer_handshake();
    const std::string path = (rig.dir.path() / "plenko.toml").string();
    if (const auto text = c.config(rig)) {
        static_cast<void>(rig.dir.write_file("plenko.toml", *text));
    }
    testing::ChildOptions launch;
    launch.binary = PLENKO_MDB_BINARY;
    launch.arguments = c.arguments;
    launch.environment = {{"PLENKO_CONFIG", path}};
    // A cross-built daemon runs through the emulator that runs the tests.
    launch.launch = testing::ChildOptions::Launch::ThroughTestEmulator;

    const ProgramRun run = testing::run_program(launch);
    ASSERT_FALSE(run.timed_out) << run.standard_error;
    ASSERT_TRUE(run.exit_code().has_value()) << run.ending() << "\n" << run.standard_error;
    EXPECT_EQ(*run.exit_code(), c.exit_status) << run.standard_error;
    const auto expected = [&](const std::string& text) {
        std::string filled = replace_path(text, path);
        for (auto at = filled.find("<dir>"); at != std::string::npos; at = filled.find("<dir>")) {
            filled.replace(at, 5, rig.dir.path().string());
        }
        return filled;
    };
    switch (c.match) {
        case Output::Exactly:
            EXPECT_EQ(run.standard_output, expected(c.standard_output));
            EXPECT_EQ(run.standard_error, expected(c.standard_error));
            break;
        case Output::StartsWith:
            EXPECT_THAT(run.standard_output, StartsWith(expected(c.standard_output)));
            EXPECT_THAT(run.standard_error, StartsWith(expected(c.standard_error)));
            if (c.standard_output.empty()) {
                EXPECT_EQ(run.standard_output, "");
            }
            if (c.standard_error.empty()) {
                EXPECT_EQ(run.standard_error, "");
            }
            break;
    }
    EXPECT_EQ(rig.board.received(), std::vector<std::string>{});
    EXPECT_EQ(rig.ostrum.request_count(), 0U);
}

}  // namespace
}  // namespace plenko::test
