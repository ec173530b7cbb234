#pragma once

// What the simulator plays: the cards the fake ostrum service knows, how top-ups of each card
// end, the customers who come to the vending machine one after another, and the faults that
// befall the daemon's surroundings on the way. The file format is line-based and documented at
// the top of scenarios/morning.scenario (customers) and scenarios/bad-morning.scenario (faults);
// a person at the terminal types customers in the same words, without the leading "customer".

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::sim {

struct ScenarioCard {
    std::string uid;
    std::string balance;  // a non-negative decimal text, "12.50"
    std::optional<std::string> holder;
};

// How the payment terminal behind the fake ostrum service ends a top-up of a card.
enum class TopupOutcome : std::uint8_t { Succeeds, Fails, Unconfirmed };

// The board drops its link and refuses connections for a while, as a board that restarts does.
struct BoardReboot {
    std::chrono::seconds off{0};
};

// Where in a customer's session the board sends a line of noise.
enum class GarblePoint : std::uint8_t {
    AfterOffer,     // once the balance is offered, before the customer's selection
    AfterApproval,  // once the vend is approved, before the machine's report
};

struct BoardGarble {
    GarblePoint point = GarblePoint::AfterOffer;
};

// The card reader's line hangs up and its device path is gone for a while; then a new reader
// appears at the same path.
struct ReaderUnplug {
    std::chrono::seconds away{0};
};

// The ostrum service misbehaves while one customer is at the machine.
struct BackendTrouble {
    testing::Endpoint endpoint = testing::Endpoint::Any;  // Any: every request
    testing::Fault fault;
    std::optional<int> count;  // only the first `count` requests; all of them without it
};

// The machine reports a selection after its session has ended: a customer who pressed a button
// too late. It must not be charged to the next customer.
struct LateSelection {
    std::string item;
    std::string price;
};

// A fault the scenario plays before or while the customer listed after it is at the machine.
struct ScenarioFault {
    std::variant<BoardReboot, BoardGarble, ReaderUnplug, BackendTrouble, LateSelection> what;
    std::string narrative;  // the text after "--", for the transcript; may be empty
    int line_number = 0;
};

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
    // The faults listed before this customer in the scenario, in order.
    std::vector<ScenarioFault> faults{};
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
// A short account of a fault, for the transcript: "the board reboots: it is off for 3 s".
[[nodiscard]] std::string describe(const ScenarioFault& fault);

// Faults that last a while and keep the next customer waiting until they are over.
[[nodiscard]] std::optional<std::chrono::seconds> outage_length(const ScenarioFault& fault);
// Faults that happen while their customer is at the machine, rather than before the customer comes.
[[nodiscard]] bool strikes_during_visit(const ScenarioFault& fault);
// Whether any customer of the scenario meets a fault of type T.
template <class T>
[[nodiscard]] bool has_fault(const Scenario& scenario) {
    for (const auto& customer : scenario.customers) {
        for (const auto& fault : customer.faults) {
            if (std::holds_alternative<T>(fault.what)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace plenko::sim
