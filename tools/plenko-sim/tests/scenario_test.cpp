#include "tools/plenko-sim/src/scenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "plenko-core/src/config_common.hpp"

namespace plenko::sim {
namespace {

struct CustomerCase {
    std::string_view words;
    Customer expected;
};

TEST(ScenarioCustomer, ParsesEveryForm) {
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
        {"X expect NoCard buys 1 0.5", {.uid = "X", .choice = Customer::Choice::Buy, .item = "1", .price = "0.5",
                                        .expected_outcome = "NoCard"}},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(words);
        const auto customer = parse_customer(words);
        ASSERT_TRUE(customer) << customer.error();
        EXPECT_EQ(customer->uid, expected.uid);
        EXPECT_EQ(customer->choice, expected.choice);
        EXPECT_EQ(customer->item, expected.item);
        EXPECT_EQ(customer->price, expected.price);
        EXPECT_EQ(customer->failure_code, expected.failure_code);
        EXPECT_EQ(customer->expected_outcome, expected.expected_outcome);
        EXPECT_EQ(customer->description, expected.description);
    }
}

struct ErrorCase {
    std::string_view words;
    std::string_view error;
};

TEST(ScenarioCustomer, RejectsWhatWouldBreakTheLinesOrTheCheck) {
    const ErrorCase cases[] = {
        {"", "a customer needs a card UID"},
        // A comma would split the board's vend line into other fields.
        {"04A1,B2", "'04A1,B2' is not a UID: at most 64 printable characters without a comma"},
        {std::string_view("04\x01" "A1"), "'04\x01" "A1' is not a UID: at most 64 printable characters without a comma"},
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
        {"04A1B2C3 expect committed", "expect needs one of Committed, Denied, Released, NoCard, SessionTimeout"},
        {"04A1B2C3 buy 12 1.50", "unknown word 'buy' (expected buys, cancels, walks-away, fails, expect or --)"},
    };
    for (const auto& [words, error] : cases) {
        SCOPED_TRACE(words);
        const auto customer = parse_customer(words);
        ASSERT_FALSE(customer);
        EXPECT_EQ(customer.error(), error);
    }
}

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

    ASSERT_EQ(scenario->cards.size(), 2U);
    EXPECT_EQ(scenario->cards[0].uid, "04A1B2C3");
    EXPECT_EQ(scenario->cards[0].balance, "12.50");
    EXPECT_EQ(scenario->cards[0].holder, "Ada  Lovelace");
    EXPECT_EQ(scenario->cards[1].holder, std::nullopt);
    EXPECT_EQ(scenario->card("0B"), &scenario->cards[1]);
    EXPECT_EQ(scenario->card("0C"), nullptr);

    // The last topup line of a card wins; cards without one succeed.
    EXPECT_EQ(scenario->topup_outcome("04A1B2C3"), TopupOutcome::Succeeds);
    EXPECT_EQ(scenario->topup_outcome("0B"), TopupOutcome::Unconfirmed);
    EXPECT_EQ(scenario->topup_outcome("unknown"), TopupOutcome::Succeeds);

    ASSERT_EQ(scenario->customers.size(), 2U);
    EXPECT_EQ(scenario->customers[0].line_number, 8);
    EXPECT_EQ(scenario->customers[0].description, "Ada");
    EXPECT_EQ(scenario->customers[1].line_number, 9);
    EXPECT_EQ(scenario->customers[1].choice, Customer::Choice::None);
}

TEST(ScenarioFile, NamesTheLineOfTheFirstError) {
    const ErrorCase cases[] = {
        {"card 04A1B2C3 12.50\nbogus 1\n", "line 2: unknown keyword 'bogus' (expected card, topup or customer)"},
        {"card\n", "line 1: card needs a UID: a word of at most 64 printable characters without a comma"},
        {"card 04A1B2C3 -1.00\n", "line 1: card 04A1B2C3 needs a balance such as 12.50"},
        {"card 04A1B2C3 1\ncard 04A1B2C3 2\n", "line 2: card 04A1B2C3 is listed twice"},
        {"topup 04A1B2C3 maybe\n", "line 1: topup outcome must be succeeds, fails or unconfirmed, not 'maybe'"},
        {"topup 04A1B2C3 fails soon\n", "line 1: topup takes a UID and one outcome"},
        {"\n\n# three\ncustomer 04A1B2C3 buys 12\n",
         "line 4: buys needs an item number and a price, for example: buys 12 1.50"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto scenario = parse_scenario(text);
        ASSERT_FALSE(scenario);
        EXPECT_EQ(scenario.error(), error);
    }
}

TEST(ScenarioFile, BundledScenariosParse) {
    for (const char* name : {"morning.scenario", "kiosk.scenario"}) {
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
