// `make demo SCENARIO=bad-morning` as a test: the bad morning against the real daemon, each
// fault once, between and during the customers' visits. It takes as long as the faults last
// and the daemon needs to settle what the backend failed, about 45 s.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tools/plenko-sim/tests/support/sim_run.hpp"

namespace plenko::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Pair;

// The customers' time, at most 45 s for the settlement, and room for a slow machine.
constexpr std::chrono::seconds kWholeMorning{240};

// The lines that start with `prefix`, each once where it repeats at once, up to `end`.
std::vector<std::string> distinct_lines(const SimRun& run, std::string_view prefix,
                                        std::string_view end = " uuid=") {
    std::vector<std::string> found;
    for (const auto& line : run.lines_starting(prefix)) {
        std::string shown = line.substr(0, line.find(end));
        if (found.empty() || found.back() != shown) {
            found.push_back(std::move(shown));
        }
    }
    return found;
}

TEST(BadMorning, TheDaemonRidesThroughEveryFaultAndTheLedgerSettles) {
    SimRun run({"--scenario", kScenarios + "/bad-morning.scenario", "--run", PLENKO_MDB_BINARY},
               testing::ChildOptions::Input::Null, {}, kWholeMorning);
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();

    // Each customer's end with the simulator's remark; what the daemon wrote while its board or
    // reader was away carries none.
    std::vector<std::string> ends;
    for (const auto& line : run.lines_starting("  daemon log")) {
        if (line.find("   (") != std::string::npos) {
            ends.push_back(line);
        }
    }
    EXPECT_THAT(ends,
                ElementsAre("  daemon log       cycle: Committed   (as expected)",
                            "  daemon log       cycle: Committed   (as expected)",
                            "  daemon log       cycle: Committed   (as expected)",
                            "  daemon log       cycle: Denied   (as expected)",
                            "  daemon log       error: api: http 503   (as expected)",
                            "  daemon log       cycle: Committed   (as expected)",
                            "  daemon log       cycle: SessionTimeout   (as expected)",
                            "  daemon log       cycle: Committed   (as expected)",
                            MatchesRegex("  daemon log       error: api: transport: .*   \\(as expected\\)")))
        << run.output();
    EXPECT_THAT(run.lines, ::testing::Contains("All 9 customers ended as the scenario expects."));

    // Every fault was played where the scenario puts it.
    const std::string output = run.output();
    EXPECT_THAT(output,
                HasSubstr("  board            off: the link drops and connections are refused for 3 s\n"));
    EXPECT_THAT(output,
                HasSubstr("Back on the link: the daemon agrees the money format with the board again\n"
                          "  daemon > board   C,0\n"));
    EXPECT_THAT(output, HasSubstr("  daemon > board   C,START,5.00\n"
                                  "  board > daemon   c,ST\\xffTUS,V\\xfeND,1.\\x81\\x90\n"
                                  "  board > daemon   c,STATUS,VEND,1.20,3\n"));
    EXPECT_THAT(output, HasSubstr("/card-reader is gone for 2 s\n"));
    EXPECT_THAT(output, HasSubstr("Fault: Ada presses the coffee button again after her session has ended\n"
                                  "  board > daemon   c,STATUS,VEND,1.50,12\n"));

    // What was reserved (a request the HTTP client sent again shows once): the reservation
    // whose answer was lost among them, the late selection never.
    EXPECT_THAT(distinct_lines(run, "  daemon > ostrum  POST /vend/reserve"),
                ElementsAre("  daemon > ostrum  POST /vend/reserve amount=2.00 item_number=14 uid=04D4E5F6",
                            "  daemon > ostrum  POST /vend/reserve amount=1.20 item_number=3 uid=04C0FFEE",
                            "  daemon > ostrum  POST /vend/reserve amount=0.80 item_number=5 uid=04A1B2C3",
                            "  daemon > ostrum  POST /vend/reserve amount=3.80 item_number=20 uid=04D4E5F6",
                            "  daemon > ostrum  POST /vend/reserve amount=1.50 item_number=12 uid=04A1B2C3",
                            "  daemon > ostrum  POST /vend/reserve amount=2.20 item_number=7 uid=04C0FFEE",
                            "  daemon > ostrum  POST /vend/reserve amount=1.10 item_number=9 uid=04D4E5F6"))
        << output;

    // Each hold as the ledgers showed it last. The coffee's hold stayed open while its commit
    // was kept for later, then was committed (after the last customer, or earlier on a slow
    // machine); the salad's hold, made although its answer was lost, was released.
    const auto holds = run.lines_starting("                   hold of");
    std::map<std::string, std::string> last_state;
    for (const auto& hold : holds) {
        const auto colon = hold.rfind(": ");
        last_state[hold.substr(19, colon - 19)] = hold.substr(colon + 2);
    }
    EXPECT_THAT(last_state, ::testing::ElementsAre(Pair("hold of 0.80 on 04A1B2C3 for item 5", "committed"),
                                                   Pair("hold of 1.10 on 04D4E5F6 for item 9", "committed"),
                                                   Pair("hold of 1.20 on 04C0FFEE for item 3", "committed"),
                                                   Pair("hold of 1.50 on 04A1B2C3 for item 12", "committed"),
                                                   Pair("hold of 2.00 on 04D4E5F6 for item 14", "committed"),
                                                   Pair("hold of 2.20 on 04C0FFEE for item 7", "committed"),
                                                   Pair("hold of 3.80 on 04D4E5F6 for item 20", "released")))
        << output;
    EXPECT_THAT(holds,
                ::testing::Contains("                   hold of 1.50 on 04A1B2C3 for item 12: reserved"));

    // The daemon was stopped only once the ledger had settled: the last ledger holds nothing.
    const auto last_ledger = output.rfind("  ostrum ledger ");
    ASSERT_NE(last_ledger, std::string::npos) << output;
    EXPECT_THAT(output.substr(last_ledger),
                ::testing::StartsWith("  ostrum ledger    04A1B2C3  10.20  Ada Lovelace\n"
                                      "                   04D4E5F6   4.90  Grace Hopper\n"
                                      "                   04C0FFEE   1.60  Alan Turing\n"));
    EXPECT_THAT(output, HasSubstr("plenko-sim: stopped plenko-mdb (exit status: 0)\n"));

    const auto daemon = run.started_pid();
    ASSERT_TRUE(daemon) << output;
    EXPECT_EQ(::kill(*daemon, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace plenko::sim
