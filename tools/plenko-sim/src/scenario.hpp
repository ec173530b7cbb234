#pragma once

// What the simulator plays: the cards the fake ostrum service knows, how top-ups of each card
// end, and the customers who come to the vending machine one after another. The file format is
// line-based and documented at the top of scenarios/morning.scenario; a person at the terminal
// types customers in the same words, without the leading "customer".

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::sim {

struct ScenarioCard {
    std::string uid;
    std::string balance;  // a non-negative decimal text, "12.50"
    std::optional<std::string> holder;
};

// How the payment terminal behind the fake ostrum service ends a top-up of a card.
enum class TopupOutcome : std::uint8_t { Succeeds, Fails, Unconfirmed };

// One customer at the vending machine.
struct Customer {
    // What the customer does once the machine offers the card's balance.
    enum class Choice : std::uint8_t {
        None,    // walks away: the daemon's session times out
        Cancel,  // presses the machine's cancel button: "c,ERR,VEND 5"
        Buy,     // selects `item` at `price`: "c,STATUS,VEND,<price>,<item>"
    };

    std::string uid{};
    Choice choice = Choice::None;
    std::string item{};
    std::string price{};
    // For Buy: the machine's report once the vend is approved; nothing means the product is
    // dispensed ("c,VEND,SUCCESS"), a code means "c,ERR,VEND <code>".
    std::optional<int> failure_code{};
    // The daemon's cycle outcome this customer should end with, for example "Committed".
    std::optional<std::string> expected_outcome{};
    std::string description{};
    int line_number = 0;  // in the scenario file; 0 for a typed customer
};

struct Scenario {
    std::vector<ScenarioCard> cards;
    std::map<std::string, TopupOutcome> topups;
    std::vector<Customer> customers;

    // The top-up outcome of a card: as the scenario says, else Succeeds.
    [[nodiscard]] TopupOutcome topup_outcome(const std::string& uid) const;
    [[nodiscard]] const ScenarioCard* card(const std::string& uid) const;
};

// Parses a whole scenario file. The error text names the line: "line 7: ...".
[[nodiscard]] std::expected<Scenario, std::string> parse_scenario(std::string_view text);

// Parses the words of one customer: "<uid> [buys <item> <price> [fails <code>] | cancels |
// walks-away] [expect <outcome>] [-- <description>]".
[[nodiscard]] std::expected<Customer, std::string> parse_customer(std::string_view words);

// A short account of what the customer does, for headings: "card 04A1B2C3 buys item 12 at 1.50".
[[nodiscard]] std::string describe(const Customer& customer);

}  // namespace plenko::sim
