// End-to-end runs of plenko-sim as a child process, most of them with the real plenko-mdb as
// its own child: the demo's scripted morning, typed customers, Ctrl-C and failed runs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/uuid.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/process/child_program.hpp"
#include "testing/src/process/scoped_env.hpp"
#include "tools/plenko-sim/src/sim_config.hpp"
#include "tools/plenko-sim/tests/support/sim_run.hpp"

namespace plenko::sim {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchDir;

// Plays the whole scenario against the real daemon and then judges the run by its printed
// transcript, the configuration it wrote and the daemon's process id.
TEST(Demo, TheScriptedMorningSettlesTheLedgerAndStopsTheDaemon) {
    const ScratchDir dir;
    const auto config = dir.file("plenko.toml").string();
    SimRun run({"--scenario", kScenarios + "/morning.scenario", "--run", PLENKO_MDB_BINARY, "--write-config",
                config});
    // This has to stop the test on failure: the checks below compare complete lists of lines,
    // which a run that broke off early would not have.
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();

    // ElementsAre fixes both the order and the number of outcomes, so an extra cycle fails the
    // test as well as a missing one. The remark in brackets is the simulator's own addition to the
    // daemon's log line.
    EXPECT_THAT(run.lines_starting("  daemon log"),
                ElementsAre("  daemon log       cycle: Committed   (as expected)",
                            "  daemon log       cycle: Released   (as expected)",
                            "  daemon log       cycle: Denied   (as expected)",
                            "  daemon log       cycle: NoCard   (as expected)",
                            "  daemon log       cycle: SessionTimeout   (as expected)"))
        << run.output();
    // Only Ada's coffee was paid for: the jammed sandwich's hold went back and Grace's salad
    // was never held.
    EXPECT_THAT(run.lines_starting("                   hold of"),
                ElementsAre("                   hold of 1.50 on 04A1B2C3 for item 12: committed",
                            "                   hold of 2.20 on 04A1B2C3 for item 7: released"))
        << run.output();
    // Transcript::ledger() labels just the first row of each ledger, so counting labelled rows
    // counts ledgers: one for each of the five customers.
    const auto ledgers = run.lines_starting("  ostrum ledger");
    ASSERT_EQ(ledgers.size(), 5U) << run.output();
    // The exact match also shows that no hold is left on the card, since an open one would add
    // "(... available)" after the balance.
    EXPECT_EQ(ledgers.back(), "  ostrum ledger    04A1B2C3  11.00  Ada Lovelace");
    // The extra blank before 1.00 and 5.00 comes from aligning them with the wider 11.00. The stop
    // message follows directly, so this is the last ledger and the daemon is stopped after it.
    EXPECT_THAT(run.output(), HasSubstr("                   04D4E5F6   1.00  Grace Hopper\n"
                                        "                   04C0FFEE   5.00  Alan Turing\n"
                                        "plenko-sim: stopped plenko-mdb"));
    // The two lines must be neighbours: the selection on the board leads straight to the
    // reservation, with the same price and item number. The body's names appear in alphabetical
    // order because describe_body() prints them that way.
    EXPECT_THAT(run.output(),
                HasSubstr("  board > daemon   c,STATUS,VEND,3.80,20\n"
                          "  daemon > ostrum  POST /vend/reserve amount=3.80 item_number=20 uid=04D4E5F6"));
    EXPECT_THAT(run.output(), HasSubstr("  daemon > board   C,DISPLAY,Unbekannte Karte\n"));
    EXPECT_THAT(run.lines, ::testing::Contains("All 5 customers ended as the scenario expects."));

    // The backend was reached over HTTPS, and the device token stayed in the configuration.
    EXPECT_THAT(run.lines.front(), HasSubstr("ostrum service on https://127.0.0.1:"));
    const auto written = read_text_file(config);
    ASSERT_TRUE(written) << written.error();
    // The raw string needs its own delimiter, as the pattern contains a closing bracket followed
    // by a quote, which would end a plain one.
    static const std::regex token_line(R"re(device_token = "(sim-[0-9a-f-]{36})")re");
    std::smatch token;
    // The match holds iterators into *written, so that string has to stay alive and unchanged
    // until token[1] has been used.
    ASSERT_TRUE(std::regex_search(*written, token, token_line)) << *written;
    EXPECT_THAT(run.output(), ::testing::Not(HasSubstr(token[1].str())));

    // The daemon it started is gone and reaped.
    const auto daemon = run.started_pid();
    ASSERT_TRUE(daemon) << run.output();
    // Signal 0 delivers nothing and just asks whether the process exists. A zombie still counts as
    // existing, so ESRCH shows that the daemon was waited for and not merely ended.
    EXPECT_EQ(::kill(*daemon, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Interrupts a run whose daemon is up, and checks that the simulator cleans up after itself: the
// child process is gone, and so is the configuration it had made for itself.
TEST(Demo, CtrlCStopsTheDaemonAndRemovesTheConfiguration) {
    SimRun run({"--scenario", kScenarios + "/kiosk.scenario", "--run", PLENKO_MDB_BINARY});
    // The daemon has started up once the board confirmed its second setting.
    ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& printed) {
        return std::ranges::count(printed, std::string("  board > daemon   c,SET,OK")) == 2;
    })) << run.output();
    run.interrupt();
    // The usual shell convention for an end by signal: 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(run.wait_for_exit(), 128 + SIGINT) << run.output();

    EXPECT_THAT(run.lines, ::testing::Contains("plenko-sim: stopping on SIGINT"));
    const auto daemon = run.started_pid();
    ASSERT_TRUE(daemon) << run.output();
    EXPECT_EQ(::kill(*daemon, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // Without --write-config the simulator picks the place itself, so the path has to be taken
    // from its second line of output. The trailing .* is needed because regex_match must cover the
    // whole line.
    static const std::regex config_line(R"(^plenko-sim: configuration in (\S+); .*)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.lines.at(1), match, config_line)) << run.output();
    EXPECT_FALSE(std::filesystem::exists(match[1].str()));
    // The directory was made for this run as well, so removing the file alone is not enough.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(match[1].str()).parent_path()));
}

// Feeds customers through a pipe in place of a terminal, and checks that a bad line is reported
// without ending the run or disturbing the customers after it.
TEST(Demo, CustomersTypedAtTheTerminalComeOneAfterAnother) {
    SimRun run({"--scenario", kScenarios + "/kiosk.scenario", "--run", PLENKO_MDB_BINARY, "--interactive"},
               ChildOptions::Input::Pipe);
    run.type("04A1B2C3 buys 12 1.50 expect Committed\n");
    // Waiting for the outcome keeps the first customer's cycle apart from the lines typed next.
    ASSERT_TRUE(run.wait_for_text("cycle: Committed   (as expected)")) << run.output();
    // One write carries three lines: a faulty one, an empty one and a valid customer. The
    // simulator has to split them itself, and the valid one must still be played.
    run.type("nonsense here\n\n04D4E5F6 cancels expect SessionTimeout\n");
    ASSERT_TRUE(run.wait_for_text("cycle: SessionTimeout   (as expected)")) << run.output();
    run.type("ledger\n");
    // Closing the input ends the session here without "quit", and the run still counts as a
    // success.
    run.end_typing();
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();

    EXPECT_THAT(run.lines, ::testing::Contains("plenko-sim: unknown word 'here' (expected buys, cancels, "
                                               "walks-away, fails, expect or --)"));
    EXPECT_THAT(run.lines_starting("Card presented from the terminal"),
                ElementsAre("Card presented from the terminal: card 04A1B2C3, buys item 12 at 1.50",
                            "Card presented from the terminal: card 04D4E5F6, presses cancel"));
    // The second customer adds nothing but the c,ERR line: no STATUS,VEND comes after the cancel,
    // so no price is ever asked of the backend for that card.
    EXPECT_THAT(run.lines_starting("  board > daemon   c,"),
                ElementsAre("  board > daemon   c,SET,OK", "  board > daemon   c,SET,OK",
                            "  board > daemon   c,STATUS,VEND,1.50,12", "  board > daemon   c,VEND,SUCCESS",
                            "  board > daemon   c,ERR,VEND 5"));
    // Three ledgers: after each customer and on request, each showing Ada's paid coffee.
    const auto ledgers = run.lines_starting("  ostrum ledger");
    // Ada starts with 12.50 in this scenario and pays 1.50, which leaves 11.00. The customer who
    // cancels changes nothing, so all three ledgers agree.
    EXPECT_THAT(ledgers, ElementsAre("  ostrum ledger    04A1B2C3  11.00  Ada Lovelace",
                                     "  ostrum ledger    04A1B2C3  11.00  Ada Lovelace",
                                     "  ostrum ledger    04A1B2C3  11.00  Ada Lovelace"));
}

// The kiosk's side of the simulator, driven by the backend client itself: each top-up ends as
// the scenario says for the card presented last, and the transcript reports it with the ledger.
TEST(Demo, TopupsEndAsTheScenarioSaysForTheCardPresented) {
    const ScratchDir dir;
    const auto config_path = dir.file("plenko.toml").string();
    // There is no --run: the test itself plays the kiosk, and needs the configuration at a known
    // path to learn the service's address and the device token.
    SimRun run({"--scenario", kScenarios + "/kiosk.scenario", "--interactive", "--write-config", config_path},
               ChildOptions::Input::Pipe);
    // The start-up lines must have arrived before the second one is read below.
    ASSERT_TRUE(run.wait_for_text("SSL_CERT_FILE=")) << run.output();
    static const std::regex ca_line(R"(.*SSL_CERT_FILE=(\S+)$)");
    std::smatch ca;
    ASSERT_TRUE(std::regex_match(run.lines.at(1), ca, ca_line)) << run.output();
    const auto text = read_text_file(config_path);
    ASSERT_TRUE(text) << text.error();
    const auto config = Config::from_toml_str(*text);
    ASSERT_TRUE(config) << config.error().display();
    // The service's certificate comes from the simulator's private CA, so the client needs that
    // CA's file in its environment. Declared before the client, the variable also outlasts it.
    const testing::ScopedEnvVar trust("SSL_CERT_FILE", ca[1].str());
    auto built = OstrumClient::create(config->ostrum.base_url, config->ostrum.device_token);
    ASSERT_TRUE(built) << built.error();
    OstrumClient& client = *built;

    // Each entry in `states` is one poll. The first two cases settle on the third poll; the last
    // case polls a fourth time to show that it stays pending beyond that point. Only the success
    // moves money: 12.50 + 10.00 = 22.50.
    const struct {
        std::string uid;
        std::string amount;
        std::vector<std::string> states;
        std::string balance_after;
        std::string reported;     // empty: the top-up never settles
        std::string script_note;  // printed once the simulator has switched the backend's script
    } cases[] = {
        {"04D4E5F6",
         "5.00",
         {"pending", "pending", "failed"},
         "1.00",
         "top-up of 5.00 on 04D4E5F6: failed",
         "top-ups of this card fail at the payment terminal"},
        {"04A1B2C3",
         "10.00",
         {"pending", "pending", "succeeded"},
         "22.50",
         "top-up of 10.00 on 04A1B2C3: succeeded",
         "top-ups of this card succeed"},
        {"04C0FFEE",
         "2.00",
         {"pending", "pending", "pending", "pending"},
         "5.00",
         "",
         "top-ups of this card stay unconfirmed"},
    };
    for (const auto& topup : cases) {
        SCOPED_TRACE(topup.uid);
        // A uid alone presents the card without buying anything, which also makes it the card
        // whose top-up script applies.
        run.type(topup.uid + "\n");
        ASSERT_TRUE(run.wait_for_text("card reader      CARD:" + topup.uid)) << run.output();
        // The card line can show before the simulator has switched the top-up script; an intent
        // created in between would follow the previous card's script.
        ASSERT_TRUE(run.wait_for_text("plenko-sim: " + topup.script_note)) << run.output();

        // A fresh key for each card keeps the top-ups apart, and the same key is then used to poll
        // for the state.
        const std::string uuid = new_uuid_v4();
        const auto intent = client.topup_intent(uuid, topup.uid, topup.amount);
        ASSERT_TRUE(intent) << intent.error().display();
        std::vector<std::string> states;
        for (std::size_t poll = 0; poll < topup.states.size(); ++poll) {
            const auto status = client.topup_status(uuid);
            ASSERT_TRUE(status) << status.error().display();
            states.push_back(status->state);
        }
        // Comparing the whole list checks the steps on the way, not just the final state.
        EXPECT_EQ(states, topup.states);
        const auto balance = client.balance(topup.uid);
        ASSERT_TRUE(balance) << balance.error().display();
        EXPECT_EQ(balance->balance, topup.balance_after);
        if (!topup.reported.empty()) {
            // The simulator reports a settled top-up from its own loop, so the line may come after
            // the client has its answer; hence a wait and not a look at the output so far.
            EXPECT_TRUE(run.wait_for_text(topup.reported)) << run.output();
        }
    }
    run.type("quit\n");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("  ostrum ledger    04A1B2C3  22.50  Ada Lovelace\n"));
    // A line that must be missing can be judged only after the run has ended. The colon matters:
    // it picks out the report of a settled top-up for this card.
    EXPECT_THAT(run.output(), ::testing::Not(HasSubstr("on 04C0FFEE: ")));
}

#ifdef PLENKO_TOPUP_BINARY
// What `make kiosk-demo` runs, on Qt's offscreen platform: the kiosk reads the typed card from
// the simulator's reader and asks the simulator's backend over TLS for its balance.
TEST(Demo, TheKioskReadsTypedCardsAndReachesTheBackend) {
    // The offscreen platform lets the kiosk start on a machine without a display.
    SimRun run({"--scenario", kScenarios + "/kiosk.scenario", "--interactive", "--run", PLENKO_TOPUP_BINARY},
               ChildOptions::Input::Pipe, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(run.wait_for_text("started plenko-topup")) << run.output();
    run.type("04A1B2C3\n");
    // This one line proves the whole path: typed uid, simulated reader, kiosk, then a request that
    // reached the backend.
    ASSERT_TRUE(run.wait_for_text("  kiosk > ostrum   GET /balance?uid=04A1B2C3")) << run.output();
    run.type("quit\n");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("plenko-sim: stopped plenko-topup"));
    EXPECT_THAT(run.output(), ::testing::Not(HasSubstr("topup error: ")));
}
#endif

// Runs the simulator once for each way to fail and checks the exit status together with the
// message. Status 1 means that the run began but did not go as written; status 2 means that the
// scenario or the options were refused.
TEST(Demo, ARunThatCannotBePlayedAsWrittenFails) {
    const ScratchDir dir;
    // The card holds 1.00 and the item costs 0.50, so the sale goes through and the expected
    // denial cannot come true.
    const auto unmet = dir.write_file("unmet.scenario",
                                      "card 0A 1.00\n"
                                      "customer 0A buys 1 0.50 expect Denied -- expects a denial but pays\n")
                           .string();
    // The price is left out on the second line, which is the line number the message has to give.
    const auto broken = dir.write_file("broken.scenario", "card 0A 1.00\ncustomer 0A buys 1\n").string();
    const struct {
        std::string_view name;
        std::vector<std::string> arguments;
        int status;
        std::string text;
    } cases[] = {
        {"an outcome other than the expected one",
         {"--scenario", unmet, "--run", PLENKO_MDB_BINARY},
         1,
         "1 customer(s) did not end as the scenario expects."},
        {"a program that ends before the scenario was played",
         {"--scenario", unmet, "--run", "/bin/false"},
         1,
         "plenko-sim: false ended (exit status: 1) before the scenario was played"},
        {"a program that cannot be run",
         {"--scenario", unmet, "--run", dir.file("missing").string()},
         1,
         "plenko-sim: cannot run " + dir.file("missing").string() + ": No such file or directory"},
        {"a scenario with a mistake",
         {"--scenario", broken},
         2,
         "plenko-sim: " + broken +
             ": line 2: buys needs an item number and a price, for example: buys 12 1.50"},
        {"an unknown option", {"--scenario", unmet, "--fast"}, 2, "plenko-sim: unknown option --fast"},
    };
    for (const auto& [name, arguments, status, text] : cases) {
        SCOPED_TRACE(name);
        SimRun run(arguments);
        EXPECT_EQ(run.wait_for_exit(), status) << run.output();
        // The text has to equal a complete output line; a line that merely contains it does not
        // count.
        EXPECT_THAT(run.lines, ::testing::Contains(text)) << run.output();
    }
}

}  // namespace
}  // namespace plenko::sim
