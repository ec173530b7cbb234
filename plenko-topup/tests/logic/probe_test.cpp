// `plenko-topup --probe` against the fake ostrum service with a device token and a card reader on
// a pseudo-terminal: the checklist, its exit status, a balance as the only request, and the
// guard that keeps it off a reader the running kiosk reads.

#include "plenko-topup/src/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/terminal/card_terminal.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using namespace plenko::testing;

// The one token the fake service is set up with; a case that writes another into its configuration
// is answered with 401.
const std::string kToken = "kiosk-token-1";

// Joins the arguments into the TOML text without escaping, so none of them may contain a quote or
// a backslash. The remaining settings are the same for every test here.
std::string kiosk_toml(const std::string& base_url, const std::string& token,
                       const std::string& reader_path) {
    return "[ostrum]\nbase_url = \"" + base_url + "\"\ndevice_token = \"" + token +
           "\"\n[card_reader.kind.serial]\npath = \"" + reader_path +
           "\"\nbaud = 9600\n[topup]\namount_steps = [500]\ncustom_min = 500\ncustom_max = 5000\n"
           "poll_interval_secs = 1\npoll_timeout_secs = 60\nidle_timeout_secs = 30\nresult_screen_secs = 5\n";
}

// One run of the probe and its whole expected output, line by line without line feeds. The
// placeholders are needed because the port, the scratch directory and the device path are only
// known once the run is set up.
struct KioskProbeCase {
    const char* name;
    std::string token;
    bool reader_present;
    int exit_status;
    std::vector<std::string> lines;  // <config>, <reader> and <backend> stand for this run's
};

// The second and third cases each change one thing against the first, the token or the reader
// path, so a differing line or status points at that one cause.
TEST(KioskProbe, ChecksTheReaderAndTheTokenWithABalanceOnly) {
    const KioskProbeCase cases[] = {
        {"everything answers",
         kToken,
         true,
         0,
         {"✓ configuration <config>: loaded", "  hold a card to the reader (waiting up to 1 s)",
          "✓ card reader serial <reader>: card 04A1B2C3",
          "✓ backend <backend>: token accepted; card 04A1B2C3 has a balance of 7.00"}},
        {"a wrong token",
         "old-token",
         true,
         1,
         {"✓ configuration <config>: loaded", "  hold a card to the reader (waiting up to 1 s)",
          "✓ card reader serial <reader>: card 04A1B2C3", "✗ backend <backend>: token refused (http 401)"}},
        {"no reader at the path",
         kToken,
         false,
         1,
         {"✓ configuration <config>: loaded",
          "✗ card reader serial <reader>: transport: serial card reader open failed: No such file or "
          "directory "
          "(os error 2)",
          "✗ backend <backend>: not asked: the token is checked with a card's balance, and no card was "
          "read"}},
    };
    for (const KioskProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case, so that the requests compared at the end belong to this
        // case alone.
        FakeOstrum ostrum(
            FakeOstrumOptions{.scheme = Scheme::Http, .path_prefix = "", .device_token = kToken});
        ostrum.add_card("04A1B2C3", "7.00", std::nullopt);
        const CardTerminal cards = must(CardTerminal::open());
        // The card is presented before the probe starts, so the test needs no second thread to do
        // it during the wait.
        ASSERT_TRUE(cards.present("04A1B2C3"));
        const ScratchDir dir;
        // Nothing creates ttyCARD in the fresh directory, so opening it fails with "No such file
        // or directory", the error 2 in the expected line.
        const std::string reader = c.reader_present ? cards.device_path() : dir.file("ttyCARD").string();
        const auto path = dir.write_file("kiosk.toml", kiosk_toml(ostrum.base_url(), c.token, reader));

        std::ostringstream out;
        // With a systemctl and a runtime directory that do not exist, a kiosk service running on
        // the test machine cannot influence the result; the expected lines accordingly contain
        // none about a service.
        const int status = run_kiosk_probe(
            out, {.config_path = path.string(),
                  .card_wait = 1s,
                  .service_manager = {.systemctl = "/nonexistent/systemctl", .runtime_dir = "/nonexistent"}});

        std::string expected;
        for (std::string line : c.lines) {
            const std::pair<std::string, std::string> names[] = {
                {"<config>", path.string()}, {"<reader>", reader}, {"<backend>", ostrum.base_url()}};
            for (const auto& [name, value] : names) {
                // The search restarts at the beginning after each replacement, so it ends only as
                // long as no value contains its own placeholder.
                for (auto at = line.find(name); at != std::string::npos; at = line.find(name)) {
                    line.replace(at, name.size(), value);
                }
            }
            expected += line + "\n";
        }
        EXPECT_EQ(out.str(), expected);
        EXPECT_EQ(status, c.exit_status);
        // The refused token still costs one request, while a missing reader must lead to none, as
        // there is no card to ask about.
        std::vector<std::string> asked;
        for (const auto& request : ostrum.requests()) {
            asked.push_back(request.method + " " + request.path);
        }
        EXPECT_EQ(asked,
                  c.reader_present ? std::vector<std::string>{"GET /balance"} : std::vector<std::string>{});
    }
}

TEST(KioskProbe, StaysOffTheReaderOfTheRunningKiosk) {
    FakeOstrum ostrum(FakeOstrumOptions{.scheme = Scheme::Http, .path_prefix = "", .device_token = kToken});
    const CardTerminal cards = must(CardTerminal::open());
    ASSERT_TRUE(cards.present("04A1B2C3"));
    const ScratchDir dir;
    // This file and the service's differ in base URL and token and share the reader path, so the
    // refusal has to come from the common device.
    const auto path =
        dir.write_file("kiosk.toml", kiosk_toml(ostrum.base_url(), kToken, cards.device_path()));
    // The running kiosk reads another file that names the same reader.
    const auto service_config = dir.write_file(
        "service.toml", kiosk_toml("https://ostrum.example.org", "other", cards.device_path()));
    // The script prints the same three properties whatever its arguments are. The doubled
    // backslashes leave \n for the shell's printf to expand; the path becomes part of the format,
    // so it must not contain a percent sign or a single quote.
    const auto systemctl = dir.write_file(
        "systemctl", "#!/bin/sh\nprintf 'ActiveState=active\\nMainPID=0\\nEnvironment=PLENKO_CONFIG=" +
                         service_config.string() + "\\n'\n");
    // A file written through a stream has no execute permission, and without it the script could
    // not be run as systemctl.
    ASSERT_EQ(::chmod(systemctl.c_str(), 0755), 0);

    std::ostringstream out;
    const int status = run_kiosk_probe(
        out, {.config_path = path.string(),
              .card_wait = 1s,
              .service_manager = {.systemctl = systemctl.string(), .runtime_dir = dir.path().string()}});

    // The output ends at the service line: neither the reader nor the backend gets a line,
    // although both would have answered.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(),
              "✓ configuration " + path.string() +
                  ": loaded\n"
                  "✗ service: plenko-topup.service is active and uses the same hardware through " +
                  service_config.string() +
                  ": stop it first (systemctl stop plenko-topup.service), probe, then start it again\n");
    EXPECT_EQ(ostrum.request_count(), 0U);
}

}  // namespace
}  // namespace plenko
