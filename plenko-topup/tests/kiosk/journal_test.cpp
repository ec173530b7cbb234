// The program plenko-topup with its standard error connected to a stand-in journal, as under
// systemd: its lines become native entries with priorities and fields, the journal alone hears
// of the start and of each top-up's end, also of one cut short by a stop, and the metrics file
// follows the top-ups. The journal socket is a capture in a private mount namespace; the
// machine's journal is never reached. The customer taps through Qt's VNC platform.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plenko-topup/tests/kiosk/kiosk_taps.hpp"
#include "testing/src/files/config_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/journal/journal_capture.hpp"
#include "testing/src/journal/private_journal.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"
#include "testing/src/must.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/scoped_env.hpp"
#include "testing/src/screen/vnc_pointer.hpp"
#include "testing/src/terminal/card_terminal.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

const std::string kUid = "04A1B2C3";

// The kiosk in a private journal, its environment and files in one scratch directory.
class KioskJournalTest : public ::testing::Test {
protected:
    // Runs the kiosk with `config` to its end; `while_running` must make it end. Nothing when
    // this system allows no private journal (the test is then skipped).
    std::optional<ChildExit> run_kiosk(const std::string& config, JournalStream stream,
                                       const std::string& platform,
                                       std::function<void(pid_t)> while_running) {
        const ScopedEnvVar variables[] = {
            {"PLENKO_CONFIG", dir.write_file("kiosk.toml", config).string()},
            {"QT_QPA_PLATFORM", platform},
            // Qt warns when it has no runtime directory of its own.
            {"XDG_RUNTIME_DIR", dir.path().string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PLENKO_TOPUP_QUIT_AFTER_MS", std::nullopt},
            {"NOTIFY_SOCKET", std::nullopt},
        };
        PrivateJournalRun run;
        run.program = PLENKO_TOPUP_PROGRAM;
        run.capture_socket = capture.path();
        run.journal_stream = stream;
        run.stderr_file = dir.file("stderr");
        run.while_running = std::move(while_running);
        auto exit = run_with_private_journal(run);
        if (!exit && exit.error().kind == IsolationFailure::Kind::Refused) {
            return std::nullopt;
        }
        EXPECT_TRUE(exit.has_value()) << exit.error().text;
        EXPECT_TRUE(exit && exit->succeeded()) << "wait status " << (exit ? exit->wait_status : -1);
        return exit.value_or(ChildExit{});
    }

    std::vector<JournalEntry> entries(std::string_view event) {
        std::vector<JournalEntry> found;
        for (auto& entry : must(capture.drain())) {
            all.push_back(entry);
        }
        for (const JournalEntry& entry : all) {
            if (entry.value("PLENKO_EVENT") == event) {
                found.push_back(entry);
            }
        }
        return found;
    }

    static std::string config_with(const std::string& reader_device, const std::string& base_url,
                                   const TopupToml& topup = {}, const MetricsConfig& metrics = {}) {
        return to_toml(KioskToml{.ostrum = {base_url, "kiosk-token"},
                                 .card_reader = serial_card_reader(reader_device),
                                 .topup = topup,
                                 .metrics = metrics,
                                 .more = {}});
    }

    ScratchDir dir{"plenko-kiosk-journal"};
    JournalCapture capture = must(JournalCapture::bind(dir.file("journal.socket")));
    std::vector<JournalEntry> all;
};

// Holds the card to the reader until the kiosk has asked for its balance `count` times.
void hold_card_until_balance_request(const CardTerminal& cards, const FakeOstrum& ostrum, std::size_t count) {
    const auto asked = [&ostrum, count](std::chrono::milliseconds wait) {
        return ostrum.wait_for_requests_to(Endpoint::Balance, count, wait);
    };
    const auto held = cards.hold_until(kUid, asked, 20s);
    EXPECT_TRUE(held.has_value()) << held.error();
}

// Shows the card until the kiosk has asked for its balance `count` times, then stops it.
std::function<void(pid_t)> stop_after_balance_requests(const CardTerminal& cards, const FakeOstrum& ostrum,
                                                       std::size_t count) {
    return [&cards, &ostrum, count](pid_t pid) {
        hold_card_until_balance_request(cards, ostrum, count);
        ::kill(pid, SIGTERM);
    };
}

TEST_F(KioskJournalTest, LinesAreJournalEntriesWithFieldsUnderSystemdAndPlainLinesOtherwise) {
    for (const JournalStream stream : {JournalStream::StandardError, JournalStream::Unset}) {
        const bool journal = stream == JournalStream::StandardError;
        SCOPED_TRACE(journal ? "standard error is the journal" : "standard error is a file");
        FakeOstrum ostrum(Scheme::Http);
        ostrum.add_card(kUid, "12.50");
        ostrum.fail_next(Endpoint::Balance, Fault::respond(503));
        // Two customers: the second balance request shows the first one's line written.
        const CardTerminal cards = must(CardTerminal::open());

        const auto exit = run_kiosk(config_with(cards.device_path(), ostrum.base_url()), stream, "offscreen",
                                    stop_after_balance_requests(cards, ostrum, 2));
        if (!exit) {
            GTEST_SKIP() << "no private mount namespace for a stand-in journal socket";
        }

        const std::string line = "topup error: api: http 503";
        const auto failures = entries("balance-failed");
        if (!journal) {
            EXPECT_EQ(dir.read_file("stderr"), line + "\n");
            EXPECT_TRUE(all.empty()) << "journal-only events must be dropped, not sent";
            continue;
        }
        EXPECT_EQ(dir.read_file("stderr"), "");
        ASSERT_EQ(failures.size(), 1U);
        EXPECT_EQ(failures[0].value("MESSAGE"), line);
        EXPECT_EQ(failures[0].value("PRIORITY"), "3");
        EXPECT_EQ(failures[0].value("PLENKO_UID"), kUid);
        EXPECT_EQ(failures[0].value("PLENKO_REASON"), "Http(503)");
        EXPECT_TRUE(failures[0].value("PLENKO_BALANCE_USEC").has_value());
        const auto start = entries("start");
        ASSERT_EQ(start.size(), 1U);
        EXPECT_EQ(start[0].value("PRIORITY"), "6");
        EXPECT_EQ(start[0].value("MESSAGE"),
                  "plenko-topup " PLENKO_EXPECTED_VERSION " starting: config " +
                      dir.file("kiosk.toml").string() + ", reader serial " + cards.device_path() +
                      ", backend http://127.0.0.1:" + std::to_string(ostrum.port()));
        all.clear();
    }
}

TEST_F(KioskJournalTest, EveryTopupEndsWithARecordAlsoOneCutShortByAStop) {
    const int vnc_port = must(VncPointer::free_port());
    FakeOstrum ostrum(Scheme::Http);
    ostrum.add_card(kUid, "12.50", "Ada Lovelace");
    ostrum.fail_next(Endpoint::TopupIntent, Fault::respond(422, "amount above limit", "text/plain"));
    ostrum.set_topup_script(TopupScript{"pending", {"pending"}, std::nullopt});
    const CardTerminal cards = must(CardTerminal::open());
    ASSERT_TRUE(cards.present(kUid).has_value());
    const std::string metrics_file = dir.file("plenko-topup.prom").string();

    // The first top-up is refused; the second is still being polled when the kiosk is stopped.
    const auto play_the_customer = [&](pid_t pid) {
        [&] {
            auto screen = VncPointer::connect(vnc_port, 20s);
            ASSERT_TRUE(screen.has_value()) << screen.error();
            choose_first_tile(*screen);
            ASSERT_TRUE(ostrum.wait_for_request(
                [](const RecordedRequest& r) { return r.endpoint == Endpoint::TopupIntent; }, 20s));
            hold_card_until_balance_request(cards, ostrum, 2);
            choose_first_tile(*screen);
            ASSERT_TRUE(ostrum.wait_for_request(
                [](const RecordedRequest& r) { return r.endpoint == Endpoint::TopupStatus; }, 20s));
        }();
        ::kill(pid, SIGTERM);
    };
    const TopupToml timing{.poll_timeout_secs = "600", .result_screen_secs = "1"};
    const auto exit =
        run_kiosk(config_with(cards.device_path(), ostrum.base_url(), timing, MetricsConfig{metrics_file}),
                  JournalStream::StandardError, "vnc:size=1024x600:port=" + std::to_string(vnc_port),
                  play_the_customer);
    if (!exit) {
        GTEST_SKIP() << "no private mount namespace for a stand-in journal socket";
    }
    EXPECT_EQ(dir.read_file("stderr"), "");

    std::vector<std::string> keys;
    for (const auto& request : ostrum.requests()) {
        if (request.endpoint == Endpoint::TopupIntent) {
            keys.push_back(request.json_body().value("uuid", ""));
        }
    }
    ASSERT_EQ(keys.size(), 2U);

    const auto refusals = entries("intent-failed");
    ASSERT_EQ(refusals.size(), 1U);
    EXPECT_EQ(refusals[0].value("MESSAGE"), "topup_intent failed: unprocessable: amount above limit");
    EXPECT_EQ(refusals[0].value("PRIORITY"), "3");
    EXPECT_EQ(refusals[0].value("PLENKO_UUID"), keys[0]);
    EXPECT_EQ(refusals[0].value("PLENKO_AMOUNT"), "5.00");
    EXPECT_EQ(refusals[0].value("PLENKO_REASON"), "Unprocessable(\"amount above limit\")");

    const auto topups = entries("topup");
    ASSERT_EQ(topups.size(), 2U);
    const struct {
        std::string key;
        std::string message;
        std::string priority;
        std::string outcome;
        std::string reason;
    } expected[] = {
        {keys[0], "top-up failed (intent_refused): card 04A1B2C3, 5.00, key " + keys[0], "6", "failed",
         "intent_refused"},
        {keys[1], "top-up unconfirmed (stopped): card 04A1B2C3, 5.00, key " + keys[1], "4", "unconfirmed",
         "stopped"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].message);
        EXPECT_EQ(topups[i].value("MESSAGE"), expected[i].message);
        EXPECT_EQ(topups[i].value("PRIORITY"), expected[i].priority);
        EXPECT_EQ(topups[i].value("PLENKO_OUTCOME"), expected[i].outcome);
        EXPECT_EQ(topups[i].value("PLENKO_REASON"), expected[i].reason);
        EXPECT_EQ(topups[i].value("PLENKO_UUID"), expected[i].key);
        EXPECT_EQ(topups[i].value("PLENKO_UID"), kUid);
        EXPECT_EQ(topups[i].value("PLENKO_AMOUNT"), "5.00");
    }
    EXPECT_TRUE(topups[0].value("PLENKO_INTENT_USEC").has_value());

    // The stopped top-up is the backend's to settle; the counters hold what the kiosk saw end.
    const auto metrics = parse_prometheus_text(dir.read_file("plenko-topup.prom"));
    ASSERT_TRUE(metrics.has_value()) << metrics.error();
    EXPECT_EQ(metrics->value("plenko_topup_topups_total", {{"state", "failed"}}), 1);
    EXPECT_EQ(metrics->value("plenko_topup_topups_total", {{"state", "unconfirmed"}}), 0);
    EXPECT_EQ(metrics->value("plenko_topup_backend_errors_total", {{"kind", "Unprocessable"}}), 1);
}

}  // namespace
}  // namespace plenko::test
