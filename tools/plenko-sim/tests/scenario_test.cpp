/*
 * Pins the scenario language down with tables of input text and expected result. parse_customer
 * reads the words of one customer and parse_scenario a whole text; both give either a value or an
 * error message, which is compared in full. Faults are then looked at through describe,
 * outage_length and strikes_during_visit, and the last test parses bundled scenario files from
 * disk. Rewording a parser error or a fault description therefore means changing these tables as
 * well.
 */
#include "tools/plenko-sim/src/scenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "plenko-core/src/config/config_common.hpp"

namespace plenko::sim {
namespace {

// `words` is what follows the keyword `customer` on a scenario line. `expected` sets just the
// fields that the words should change; the others keep their defaults and are still compared, so a
// clause that leaks into another field fails the test.
struct CustomerCase {
    std::string_view words;
    Customer expected;
};

// A bare UID and `walks-away` both leave the choice at its default, which the file test below pins
// to None. Item and price stay text as typed: "2" is not turned into "2.00".
TEST(ScenarioCustomer, ParsesEveryForm) {
    // The row with odd spacing shows how text is split: runs of blanks between words count as one,
    // the UID keeps its lower case, and the description after `--` loses its outer blanks but
    // keeps the double ones inside. The row after it shows that `expect` may come before `buys`.
    const CustomerCase cases[] = {
        {"04A1B2C3", {.uid = "04A1B2C3"}},
        {"04A1B2C3 walks-away expect SessionTimeout",
         {.uid = "04A1B2C3", .expected_outcome = "SessionTimeout"}},
        {"04A1B2C3 cancels", {.uid = "04A1B2C3", .choice = Customer::Choice::Cancel}},
        {"04A1B2C3 buys 12 1.50",
         {.uid = "04A1B2C3", .choice = Customer::Choice::Buy, .item = "12", .price = "1.50"}},
        {"  04a1  buys A7 2   fails 3  expect Released -- a jam,  with  blanks ",
         {.uid = "04a1",
          .choice = Customer::Choice::Buy,
          .item = "A7",
          .price = "2",
          .failure_code = 3,
          .expected_outcome = "Released",
          .description = "a jam,  with  blanks"}},
        {"X expect NoCard buys 1 0.5",
         {.uid = "X",
          .choice = Customer::Choice::Buy,
          .item = "1",
          .price = "0.5",
          .expected_outcome = "NoCard"}},
        {"04A1B2C3 expect Error", {.uid = "04A1B2C3", .expected_outcome = "Error"}},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(words);
        const auto customer = parse_customer(words);
        // The fatal form is needed because the lines below dereference the result. It also ends
        // the whole test, so rows after a failing one are not run.
        ASSERT_TRUE(customer) << customer.error();
        // Fields are compared one at a time so that a failure names the field. The line number and
        // the faults are left to the tests of parse_scenario, which takes the text that holds
        // them.
        EXPECT_EQ(customer->uid, expected.uid);
        EXPECT_EQ(customer->choice, expected.choice);
        EXPECT_EQ(customer->item, expected.item);
        EXPECT_EQ(customer->price, expected.price);
        EXPECT_EQ(customer->failure_code, expected.failure_code);
        EXPECT_EQ(customer->expected_outcome, expected.expected_outcome);
        EXPECT_EQ(customer->description, expected.description);
    }
}

// Shared by the customer and the file tests: `words` is one customer's words in the first and a
// complete scenario text in the second. `error` is the entire message, not a part of it.
struct ErrorCase {
    std::string_view words;
    std::string_view error;
};

TEST(ScenarioCustomer, RejectsWhatWouldBreakTheLinesOrTheCheck) {
    // The control character row splits its literal after \x01 because a hex escape takes in every
    // hex digit that follows, and A1 would be read as part of it. The price rows mark the edges of
    // the format: 1.50, 0.5 and 2 parse in the test above, while a comma, a third decimal, a sign,
    // a bare trailing point or eight digits do not. Outcome names are case-sensitive, so
    // `committed` is refused.
    const ErrorCase cases[] = {
        {"", "a customer needs a card UID"},
        // A comma would split the board's vend line into other fields.
        {"04A1,B2", "'04A1,B2' is not a UID: at most 64 printable characters without a comma"},
        {std::string_view("04\x01"
                          "A1"),
         "'04\x01"
         "A1' is not a UID: at most 64 printable characters without a comma"},
        {"04A1B2C3 buys", "buys needs an item number and a price, for example: buys 12 1.50"},
        {"04A1B2C3 buys 1,2 1.50", "buys needs an item number and a price, for example: buys 12 1.50"},
        {"04A1B2C3 buys 12 1,50", "'1,50' is not a price such as 1.50"},
        {"04A1B2C3 buys 12 1.505", "'1.505' is not a price such as 1.50"},
        {"04A1B2C3 buys 12 -1.50", "'-1.50' is not a price such as 1.50"},
        {"04A1B2C3 buys 12 1.", "'1.' is not a price such as 1.50"},
        {"04A1B2C3 buys 12 12345678", "'12345678' is not a price such as 1.50"},
        {"04A1B2C3 buys 12 1.50 fails 2", "fails needs the machine's error code 1, 3 or 5"},
        {"04A1B2C3 fails 3", "fails follows buys <item> <price>, once"},
        {"04A1B2C3 buys 12 1.50 fails 3 fails 5", "fails follows buys <item> <price>, once"},
        {"04A1B2C3 buys 12 1.50 cancels", "a customer does only one of buys, cancels and walks-away"},
        {"04A1B2C3 expect committed",
         "expect needs one of Committed, Denied, Released, NoCard, SessionTimeout, Error"},
        {"04A1B2C3 buy 12 1.50",
         "unknown word 'buy' (expected buys, cancels, walks-away, fails, expect or --)"},
    };
    for (const auto& [words, error] : cases) {
        SCOPED_TRACE(words);
        const auto customer = parse_customer(words);
        // The error is read only after the parse is known to have failed; an accepted row stops
        // the test here.
        ASSERT_FALSE(customer);
        EXPECT_EQ(customer.error(), error);
    }
}

// The text mixes in what a hand-edited file may hold: a comment, an empty line, indentation, a
// CRLF line end and a last line without a newline. None of them may end up in a value or shift the
// line count.
TEST(ScenarioFile, ReadsCardsTopupsAndCustomersWithTheirLines) {
    const auto scenario = parse_scenario(
        "# a comment\n"
        "\n"
        "card 04A1B2C3 12.50 Ada  Lovelace \r\n"
        "card 0B 0\n"
        "   topup 0B unconfirmed\n"
        "topup 04A1B2C3 fails\n"
        "topup 04A1B2C3 succeeds\n"
        "customer 04A1B2C3 buys 12 1.50 expect Committed -- Ada\n"
        "customer 0B");
    ASSERT_TRUE(scenario) << scenario.error();

    // Fatal, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(scenario->cards.size(), 2U);
    EXPECT_EQ(scenario->cards[0].uid, "04A1B2C3");
    EXPECT_EQ(scenario->cards[0].balance, "12.50");
    // The blank and the carriage return at the end of the line are cut off, the two blanks inside
    // the name are kept.
    EXPECT_EQ(scenario->cards[0].holder, "Ada  Lovelace");
    EXPECT_EQ(scenario->cards[1].holder, std::nullopt);
    // The lookup returns a pointer to the element inside `cards`, not to a copy, so it is valid
    // only as long as that vector is left unchanged. An unlisted UID gives a null pointer.
    EXPECT_EQ(scenario->card("0B"), &scenario->cards[1]);
    EXPECT_EQ(scenario->card("0C"), nullptr);

    // The last topup line of a card wins; cards without one succeed.
    EXPECT_EQ(scenario->topup_outcome("04A1B2C3"), TopupOutcome::Succeeds);
    EXPECT_EQ(scenario->topup_outcome("0B"), TopupOutcome::Unconfirmed);
    // A UID that no card or topup line mentions is no error here; it gets the same default as a
    // card without a topup line.
    EXPECT_EQ(scenario->topup_outcome("unknown"), TopupOutcome::Succeeds);

    ASSERT_EQ(scenario->customers.size(), 2U);
    EXPECT_EQ(scenario->customers[0].line_number, 8);
    EXPECT_EQ(scenario->customers[0].description, "Ada");
    EXPECT_EQ(scenario->customers[1].line_number, 9);
    EXPECT_EQ(scenario->customers[1].choice, Customer::Choice::None);
}

TEST(ScenarioFile, NamesTheLineOfTheFirstError) {
    const ErrorCase cases[] = {
        {"card 04A1B2C3 12.50\nbogus 1\n",
         "line 2: unknown keyword 'bogus' (expected card, topup, customer, board, reader, backend or "
         "late-selection)"},
        {"card\n", "line 1: card needs a UID: a word of at most 64 printable characters without a comma"},
        {"card 04A1B2C3 -1.00\n", "line 1: card 04A1B2C3 needs a balance such as 12.50"},
        {"card 04A1B2C3 1\ncard 04A1B2C3 2\n", "line 2: card 04A1B2C3 is listed twice"},
        {"topup 04A1B2C3 maybe\n",
         "line 1: topup outcome must be succeeds, fails or unconfirmed, not 'maybe'"},
        {"topup 04A1B2C3 fails soon\n", "line 1: topup takes a UID and one outcome"},
        {"\n\n# three\ncustomer 04A1B2C3 buys 12\n",
         "line 4: buys needs an item number and a price, for example: buys 12 1.50"},
        // Faults that cannot be played.
        {"board reboots\n", "line 1: board reboots needs: for <seconds>, from 1 to 60"},
        {"board reboots for 0\n", "line 1: board reboots needs: for <seconds>, from 1 to 60"},
        {"board reboots for 61\n", "line 1: board reboots needs: for <seconds>, from 1 to 60"},
        {"board reboots for 3 s\n", "line 1: board reboots needs: for <seconds>, from 1 to 60"},
        {"board garbles\n", "line 1: board garbles needs after-offer or after-approval"},
        {"board garbles after-offer twice\n", "line 1: board garbles needs after-offer or after-approval"},
        {"board explodes\n", "line 1: board reboots or garbles, not 'explodes'"},
        {"reader unplugged\n", "line 1: reader unplugged needs: for <seconds>, from 1 to 60"},
        {"reader stolen for 3\n", "line 1: reader needs: unplugged for <seconds>"},
        {"backend\n", "line 1: backend is down, slow <seconds>, fails <status> or loses-answer, not ''"},
        {"backend slow\n", "line 1: backend slow needs a number of seconds from 1 to 60"},
        {"backend fails 200\n", "line 1: backend fails needs an HTTP status from 400 to 599"},
        {"backend down at topup\n", "line 1: at needs balance, reserve, commit or release"},
        {"backend down for 0\n", "line 1: for needs a number of requests from 1 to 99"},
        {"backend down at balance at commit\n",
         "line 1: after the backend's fault come at <endpoint> and for <requests>, once each, not 'at'"},
        {"backend down soon\n",
         "line 1: after the backend's fault come at <endpoint> and for <requests>, once each, not 'soon'"},
        {"late-selection 12\n",
         "line 1: late-selection needs an item number and a price, for example: late-selection 12 1.50"},
        {"late-selection 1,2 1.50\n",
         "line 1: late-selection needs an item number and a price, for example: late-selection 12 1.50"},
        // Every fault needs the customer it applies to.
        {"customer 0A\nboard reboots for 3 -- at closing time\n\n# the end\n",
         "line 2: a fault applies to the customer after it, and none follows"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto scenario = parse_scenario(text);
        ASSERT_FALSE(scenario);
        EXPECT_EQ(scenario.error(), error);
    }
}

// `outage` tells whether outage_length gives a value, `during_visit` what strikes_during_visit
// returns. Reboots and unplugging are outages, garbled lines and backend trouble strike during the
// visit, and a late selection is neither, so one flag cannot be derived from the other.
struct FaultCase {
    std::string_view line;
    std::string_view description;  // describe() of the parsed fault: every field shows in it
    std::string_view narrative;
    bool outage;
    bool during_visit;
};

TEST(ScenarioFault, ParsesEveryForm) {
    // `at` and `for` are accepted in either order, as `at commit for 1` and `for 3 at reserve`
    // show. The wording follows the count: "first 1 commit" but "first 3 reserves", and without
    // either clause the fault covers every request. Only the first `--` starts the narrative, so
    // "noise -- on the cable" keeps its second one.
    const FaultCase cases[] = {
        {"board reboots for 3", "the board reboots: its link drops and it refuses connections for 3 s", "",
         true, false},
        {"board reboots  for 60 -- a power dip",
         "the board reboots: its link drops and it refuses connections for 60 s", "a power dip", true, false},
        {"board garbles after-offer", "the board garbles a line after the offer", "", false, true},
        {"board garbles after-approval --  noise -- on the cable ",
         "the board garbles a line after the approval", "noise -- on the cable", false, true},
        {"reader unplugged for 2", "the card reader is unplugged for 2 s", "", true, false},
        {"backend down", "the backend is down: it hangs up on every request", "", false, true},
        {"backend down at balance", "the backend hangs up on every balance", "", false, true},
        {"backend down for 2", "the backend hangs up on the first 2 requests", "", false, true},
        {"backend slow 12 at commit for 1", "the backend answers the first 1 commit 12 s late", "", false,
         true},
        {"backend fails 503 at commit", "the backend answers every commit with HTTP status 503", "", false,
         true},
        {"backend fails 422 for 3 at reserve",
         "the backend answers the first 3 reserves with HTTP status 422", "", false, true},
        {"backend loses-answer at release -- lost",
         "the backend carries out every release but its answer is lost", "lost", false, true},
        {"late-selection A7 1.5",
         "the machine reports a selection of item A7 at 1.5 after the session has ended", "", false, false},
    };
    for (const auto& fault_case : cases) {
        SCOPED_TRACE(fault_case.line);
        const auto scenario =
            parse_scenario("customer 0A\n" + std::string(fault_case.line) + "\ncustomer 0B\n");
        ASSERT_TRUE(scenario) << scenario.error();
        ASSERT_EQ(scenario->customers.size(), 2U);
        // A fault applies to the customer after it.
        EXPECT_TRUE(scenario->customers[0].faults.empty());
        ASSERT_EQ(scenario->customers[1].faults.size(), 1U);
        const ScenarioFault& fault = scenario->customers[1].faults[0];
        EXPECT_EQ(describe(fault), fault_case.description);
        EXPECT_EQ(fault.narrative, fault_case.narrative);
        EXPECT_EQ(fault.line_number, 2);
        // Only the presence of a length is compared here; the test below checks a value.
        EXPECT_EQ(outage_length(fault).has_value(), fault_case.outage);
        EXPECT_EQ(strikes_during_visit(fault), fault_case.during_visit);
    }
}

// Several faults in a row all go to the next customer, in the order of their lines. The checks
// below go by index, so they fail if the parser sorts or groups the faults.
TEST(ScenarioFault, ReachesTheRequestsItNamesAndKeepsItsOrder) {
    const auto scenario = parse_scenario(
        "reader unplugged for 5\n"
        "backend fails 500 at commit for 2\n"
        "late-selection 12 1.50\n"
        "customer 0A\n");
    ASSERT_TRUE(scenario) << scenario.error();
    const auto& faults = scenario->customers.at(0).faults;
    ASSERT_EQ(faults.size(), 3U);
    // An empty optional never equals a value, so this also fails if the fault is not seen as an
    // outage.
    EXPECT_EQ(outage_length(faults[0]), std::chrono::seconds(5));
    // std::get throws if the variant holds another kind of fault, which GoogleTest reports as a
    // failure of this test.
    const auto& trouble = std::get<BackendTrouble>(faults[1].what);
    EXPECT_EQ(trouble.endpoint, testing::Endpoint::Commit);
    // `fails 500` becomes an answer with that status, unlike `down`, which is described as hanging
    // up.
    EXPECT_EQ(trouble.fault.action, testing::Fault::Action::Respond);
    EXPECT_EQ(trouble.fault.status, 500);
    EXPECT_EQ(trouble.count, 2);
    const auto& late = std::get<LateSelection>(faults[2].what);
    EXPECT_EQ(late.item, "12");
    EXPECT_EQ(late.price, "1.50");
    // The search goes by type over the whole scenario, with no customer named. One type that
    // occurs and one that does not are asked for, so a constant answer cannot pass.
    EXPECT_TRUE(has_fault<ReaderUnplug>(*scenario));
    EXPECT_FALSE(has_fault<BoardReboot>(*scenario));
}

// The names are listed by hand, so a new bundled scenario is covered only once it is added here.
// Beyond parsing, a file must list at least one card.
TEST(ScenarioFile, BundledScenariosParse) {
    for (const char* name : {"morning.scenario", "kiosk.scenario", "bad-morning.scenario"}) {
        SCOPED_TRACE(name);
        const auto text = read_text_file(std::string(PLENKO_SIM_SCENARIOS) + "/" + name);
        ASSERT_TRUE(text) << text.error();
        const auto scenario = parse_scenario(*text);
        ASSERT_TRUE(scenario) << scenario.error();
        EXPECT_FALSE(scenario->cards.empty());
    }
}

}  // namespace
}  // namespace plenko::sim
