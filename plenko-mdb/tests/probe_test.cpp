// `plenko-mdb --probe` at a new box, against the scripted board, the fake ostrum service with a
// device token and a card reader on a pseudo-terminal: the checklist it prints, its exit status,
// and that it leaves the board disabled and asks the backend for nothing but a balance. Then the
// service guard: a running service on the same board or reader keeps the probe away from both.

#include "plenko-mdb/src/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/process/run_program.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

// The checklist prints this wait, so the "waiting up to 1 s" and "no card within 1 s" lines in
// kProbes must change along with it.
constexpr auto kShortCardWait = 1s;

// The rig's parts, its backend replaced by one that insists on the device token.
struct ProbeRig {
    // Both members are already constructed when this body runs, so the fake service has its URL by
    // then. The assignment changes only the configuration in memory; write_config() carries it to
    // the probe.
    ProbeRig() {
        rig.config.ostrum.base_url = ostrum.base_url();
        ostrum.add_card(kUid, "12.50", "Ada Lovelace");
    }

    // Takes a snapshot of rig.config, so a test must make its changes, such as a different token,
    // before calling this. The file name is the one that expected() puts in for "<config>".
    [[nodiscard]] std::string write_config() const {
        return rig.dir.write_file("plenko.toml", to_toml(rig.config)).string();
    }

    // "<board>", "<reader>", "<backend>" and "<config>" in `lines` stand for this rig's.
    [[nodiscard]] std::string expected(const std::vector<std::string>& lines) const {
        // Each line gets a newline, the last one too, because the result is compared with the
        // probe's whole output and not searched for in it.
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        const std::pair<std::string, std::string> names[] = {
            {"<board>", "tcp " + rig.board.addr()},
            {"<reader>", "serial " + rig.cards.path()},
            {"<backend>", ostrum.base_url()},
            {"<config>", rig.dir.file("plenko.toml").string()},
        };
        for (const auto& [name, value] : names) {
            // Each search starts again from the beginning of the text, so a value that contained
            // its own placeholder would keep this loop running forever. For example, "✓ board
            // <board>: money" becomes "✓ board tcp ", then the board's address, then ": money".
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    // Gives one string per request in the form "GET /balance?uid=04A1B2C3"; a request without a
    // query gets no question mark. Headers and bodies are left out, so a token sent with a request
    // does not show up here.
    [[nodiscard]] std::vector<std::string> backend_requests() const {
        std::vector<std::string> seen;
        for (const auto& request : ostrum.requests()) {
            seen.push_back(request.method + " " + request.path +
                           (request.query.empty() ? "" : "?" + request.query));
        }
        return seen;
    }

    DaemonRig rig;
    // The service expects kDeviceToken in every case; a case tries a wrong token by changing the
    // daemon's configuration, not this object.
    FakeOstrum ostrum{
        FakeOstrumOptions{.scheme = Scheme::Http, .path_prefix = "", .device_token = kDeviceToken}};
};

struct ProbeCase {
    const char* name;
    // When false, no answers are scripted for the board, so the money format handshake gets no
    // confirmation.
    bool board_answers;
    bool card_held;
    // The token written to the probe's configuration, which may differ from the one the fake
    // service accepts.
    std::string token;
    // The card to present; it is not used when card_held is false.
    std::string uid;
    int exit_status;
    // The complete expected output in order, with placeholders that ProbeRig::expected() fills in
    // for the running rig.
    std::vector<std::string> lines;
};

// One failed step is enough for exit status 1, and two failed steps still give 1. A failed board
// step does not end the run, so its case still lists reader and backend lines. The backend step
// needs a card that was read, which is why a missing card produces two "✗" lines.
const ProbeCase kProbes[] = {
    {"EverythingAnswers",
     true,
     true,
     kDeviceToken,
     kUid,
     0,
     {"✓ configuration <config>: loaded",
      "✓ board <board>: money format agreed (scale factor 1, 2 decimal places)",
      "  hold a card to the reader (waiting up to 1 s)", "✓ card reader <reader>: card 04A1B2C3",
      "✓ backend <backend>: token accepted; card 04A1B2C3 has a balance of 12.50"}},
    {"AnUnknownCardStillProvesTheToken",
     true,
     true,
     kDeviceToken,
     "04FFFFFF",
     0,
     {"✓ configuration <config>: loaded",
      "✓ board <board>: money format agreed (scale factor 1, 2 decimal places)",
      "  hold a card to the reader (waiting up to 1 s)", "✓ card reader <reader>: card 04FFFFFF",
      "✓ backend <backend>: token accepted; card 04FFFFFF is unknown to the backend"}},
    {"AWrongToken",
     true,
     true,
     "not-the-device-token",
     kUid,
     1,
     {"✓ configuration <config>: loaded",
      "✓ board <board>: money format agreed (scale factor 1, 2 decimal places)",
      "  hold a card to the reader (waiting up to 1 s)", "✓ card reader <reader>: card 04A1B2C3",
      "✗ backend <backend>: token refused (http 401)"}},
    {"ASilentBoardDoesNotStopTheOtherSteps",
     false,
     true,
     kDeviceToken,
     kUid,
     1,
     {"✓ configuration <config>: loaded",
      "✗ board <board>: money format not agreed: mdb: money format handshake: no c,SET,OK for "
      "mdb-decimal-places; refusing to run with an unconfirmed money format",
      "  hold a card to the reader (waiting up to 1 s)", "✓ card reader <reader>: card 04A1B2C3",
      "✓ backend <backend>: token accepted; card 04A1B2C3 has a balance of 12.50"}},
    {"NoCardLeavesTheBackendUnasked",
     true,
     false,
     kDeviceToken,
     kUid,
     1,
     {"✓ configuration <config>: loaded",
      "✓ board <board>: money format agreed (scale factor 1, 2 decimal places)",
      "  hold a card to the reader (waiting up to 1 s)", "✗ card reader <reader>: no card within 1 s",
      "✗ backend <backend>: not asked: the token is checked with a card's balance, and no card was read"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProbeCase. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

class DaemonProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits, without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Probes, DaemonProbeTest, ::testing::ValuesIn(kProbes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DaemonProbeTest, PrintsOneLinePerStepAndNeverOffersOrCharges) {
    const ProbeCase& c = GetParam();
    ProbeRig probe;
    if (c.board_answers) {
        probe.rig.answer_handshake();
    }
    // This has to come before write_config(), since the probe sees only what is in the file.
    probe.rig.config.ostrum.device_token = c.token;
    if (c.card_held) {
        // The card is presented in advance because run_daemon_probe() occupies this thread until
        // the checklist is finished.
        ASSERT_TRUE(probe.rig.cards.present(c.uid));
    }
    const std::string path = probe.write_config();

    std::ostringstream out;
    // Neither service manager path exists, so a plenko-mdb service on the machine running the
    // tests cannot affect the result. The expected lines contain none about a service, so the
    // probe must go ahead here.
    const int status = run_daemon_probe(
        out, {.config_path = path,
              .card_wait = kShortCardWait,
              .service_manager = {.systemctl = "/nonexistent/systemctl", .runtime_dir = "/nonexistent"}});

    EXPECT_EQ(out.str(), probe.expected(c.lines));
    EXPECT_EQ(status, c.exit_status);
    // The board is only asked to agree the money format; it is never enabled.
    const auto received = probe.rig.board.received();
    const auto handshake = probe.rig.handshake_lines();
    EXPECT_EQ(first(received, handshake.size()), first(handshake, received.size()));
    const auto asked = probe.backend_requests();
    if (c.card_held) {
        // The whole list is compared, so a second balance or a reservation would fail the test.
        // The wrong token case expects this request too, because the refusal is the answer to it.
        EXPECT_EQ(asked, std::vector<std::string>{"GET /balance?uid=" + c.uid});
    } else {
        EXPECT_EQ(asked, std::vector<std::string>{});
    }
}

// The program itself: the flag is wired, the checklist goes to standard output.
TEST(DaemonProbeProgram, ProbesFromTheCommandLine) {
    ProbeRig probe;
    probe.rig.answer_handshake();
    ASSERT_TRUE(probe.rig.cards.present(kUid));
    const std::string path = probe.write_config();

    testing::ChildOptions launch;
    launch.binary = PLENKO_MDB_BINARY;
    launch.arguments = {"--probe"};
    // The configuration reaches the program through its environment. Nothing here sets a card
    // wait, so the program uses its own, and the expected line says 30 s where the cases above say
    // 1 s.
    launch.environment = {{"PLENKO_CONFIG", path}};
    launch.launch = testing::ChildOptions::Launch::ThroughTestEmulator;
    const ProgramRun run = testing::run_program(launch);

    // On a machine that systemd runs, no plenko-mdb.service is active here.
    ASSERT_EQ(run.exit_code(), 0) << run.ending() << "\n" << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_output,
              probe.expected({"✓ configuration <config>: loaded",
                              "✓ board <board>: money format agreed (scale factor 1, 2 decimal places)",
                              "  hold a card to the reader (waiting up to 30 s)",
                              "✓ card reader <reader>: card 04A1B2C3",
                              "✓ backend <backend>: token accepted; card 04A1B2C3 has a balance of 12.50"}));
}

// A stand-in for systemctl that reports the service as `state`, started with `config`.
// "unanswered": it fails as systemctl does without access to the service manager.
std::string fake_systemctl(const ScratchDir& dir, const std::string& state, const std::string& config) {
    // The script ignores its arguments and gives the same answer to every call. State and path are
    // pasted into a single-quoted printf format, so neither may contain a quote, a percent sign or
    // a backslash. The doubled backslashes leave "\n" for the shell's printf to expand, giving
    // three lines: ActiveState, MainPID and Environment. MainPID=0 is how systemd reports that
    // there is no main process.
    const std::string script =
        state == "unanswered"
            ? "#!/bin/sh\necho 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n"
            : "#!/bin/sh\nprintf 'ActiveState=" + state +
                  "\\nMainPID=0\\nEnvironment=PLENKO_CONFIG=" + config + " HOME=/var/lib/plenko\\n'\n";
    const auto path = dir.write_file("systemctl", script);
    // The script must be executable to be started as a program. EXPECT is used because the ASSERT
    // macros return without a value and cannot stand in a function that returns a string.
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path.string();
}

struct GuardCase {
    const char* name;
    std::string state;
    // Selects the configuration file that the fake service manager says the service was started
    // with.
    enum class ServiceConfig : std::uint8_t {
        TheProbes,
        SameBoard,
        SameReader,
        OtherHardware,
        Unreadable
    } config;
    // True if the probe must stop before it touches the board or the backend.
    bool refused;
};

TEST(DaemonProbeGuard, KeepsAwayFromABoardOrReaderTheServiceDrives) {
    using Source = GuardCase::ServiceConfig;
    const GuardCase cases[] = {
        {"the service runs on the probe's own file", "active", Source::TheProbes, true},
        {"the service restarts on the probe's own file", "activating", Source::TheProbes, true},
        {"another file names the same board", "active", Source::SameBoard, true},
        {"another file names the same reader", "active", Source::SameReader, true},
        {"the service's file cannot be read", "active", Source::Unreadable, true},
        {"the service drives other hardware", "active", Source::OtherHardware, false},
        {"the service is stopped", "inactive", Source::TheProbes, false},
        {"the service failed", "failed", Source::TheProbes, false},
        {"the service manager cannot be asked", "unanswered", Source::OtherHardware, true},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with empty records, so the checks for no board lines and
        // no requests cover this case alone.
        ProbeRig probe;
        probe.rig.answer_handshake();
        ASSERT_TRUE(probe.rig.cards.present(kUid));
        const std::string path = probe.write_config();
        const ScratchDir service_dir;
        // Starts as a copy of the probe's configuration, then gets another board and another
        // reader. The backend stays the same, so the "other hardware" case also shows that a
        // shared backend is no reason to refuse.
        Config other = probe.rig.config;
        other.transport.link = TransportConfig::Tcp{"192.0.2.1:5000"};
        other.card_reader.kind.reader = CardReaderKind::Serial{"/dev/ttyUSB7", 9600};
        // Each of the two variants takes back exactly one part from the probe's configuration, so
        // a refusal can be traced to the board alone or to the reader alone.
        Config same_board = other;
        same_board.transport = probe.rig.config.transport;
        Config same_reader = other;
        same_reader.card_reader = probe.rig.config.card_reader;
        // TheProbes keeps this value: the service then names the very file the probe was given.
        std::string service_config = path;
        switch (c.config) {
            case Source::TheProbes: break;
            case Source::SameBoard:
                service_config = service_dir.write_file("a.toml", to_toml(same_board));
                break;
            case Source::SameReader:
                service_config = service_dir.write_file("b.toml", to_toml(same_reader));
                break;
            case Source::OtherHardware:
                service_config = service_dir.write_file("c.toml", to_toml(other));
                break;
            // The path is only named and the file never written, so the probe learns that a
            // service is active but not which hardware it drives.
            case Source::Unreadable: service_config = service_dir.file("missing.toml").string(); break;
        }

        std::ostringstream out;
        const int status = run_daemon_probe(
            out, {.config_path = path,
                  .card_wait = kShortCardWait,
                  .service_manager = {.systemctl = fake_systemctl(service_dir, c.state, service_config),
                                      .runtime_dir = service_dir.path().string()}});
        const std::string printed = out.str();
        if (c.refused) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(printed.find("✗ service: "), std::string::npos) << printed;
            // When the manager cannot be asked, the error text of systemctl itself has to reach
            // the operator. Otherwise the state is named, for example "plenko-mdb.service is
            // activating".
            EXPECT_NE(printed.find(c.state == "unanswered" ? "Failed to connect to bus"
                                                           : "plenko-mdb.service is " + c.state),
                      std::string::npos)
                << printed;
            // The board would have answered and a card was waiting, so the empty records show that
            // the probe stopped before the handshake and the balance request.
            EXPECT_EQ(probe.rig.board.received(), std::vector<std::string>{});
            EXPECT_EQ(probe.backend_requests(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, 0) << printed;
            // The search covers the whole output, including the paths printed in it, so a
            // configuration path containing "service" would fail this check as well.
            EXPECT_EQ(printed.find("service"), std::string::npos) << printed;
        }
    }
}

}  // namespace
}  // namespace plenko::test
