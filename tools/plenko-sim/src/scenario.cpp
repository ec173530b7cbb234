#include "tools/plenko-sim/src/scenario.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace plenko::sim {

namespace {

constexpr std::size_t kMaxTokenLength = 64;
constexpr std::size_t kMaxWholeDigits = 7;
constexpr std::size_t kMaxFractionDigits = 2;  // the simulator's money format has two places

constexpr std::array<std::string_view, 5> kOutcomes = {"Committed", "Denied", "Released", "NoCard",
                                                       "SessionTimeout"};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits off the first word of `rest`.
std::string_view next_word(std::string_view& rest) {
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) {
        ++end;
    }
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// UIDs and item numbers travel inside comma-separated board lines and "CARD:" reader lines, so
// they are single printable ASCII words without a comma.
bool is_token(std::string_view word) {
    return !word.empty() && word.size() <= kMaxTokenLength && std::ranges::all_of(word, [](char c) {
        return c > ' ' && c < 0x7f && c != ',';
    });
}

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A non-negative amount such as "12", "1.5" or "12.50".
bool is_amount(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (!is_digits(whole) || whole.size() > kMaxWholeDigits) {
        return false;
    }
    if (point == std::string_view::npos) {
        return true;
    }
    const std::string_view fraction = text.substr(point + 1);
    return is_digits(fraction) && fraction.size() <= kMaxFractionDigits;
}

std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

std::expected<ScenarioCard, std::string> parse_card(std::string_view rest) {
    ScenarioCard card;
    card.uid = std::string(next_word(rest));
    if (!is_token(card.uid)) {
        return fail("card needs a UID: a word of at most 64 printable characters without a comma");
    }
    card.balance = std::string(next_word(rest));
    if (!is_amount(card.balance)) {
        return fail("card " + card.uid + " needs a balance such as 12.50");
    }
    if (const std::string_view holder = trim(rest); !holder.empty()) {
        card.holder = std::string(holder);
    }
    return card;
}

std::expected<std::pair<std::string, TopupOutcome>, std::string> parse_topup(std::string_view rest) {
    const std::string uid(next_word(rest));
    if (!is_token(uid)) {
        return fail("topup needs a UID");
    }
    const std::string_view outcome = next_word(rest);
    if (!trim(rest).empty()) {
        return fail("topup takes a UID and one outcome");
    }
    if (outcome == "succeeds") {
        return std::pair{uid, TopupOutcome::Succeeds};
    }
    if (outcome == "fails") {
        return std::pair{uid, TopupOutcome::Fails};
    }
    if (outcome == "unconfirmed") {
        return std::pair{uid, TopupOutcome::Unconfirmed};
    }
    return fail("topup outcome must be succeeds, fails or unconfirmed, not '" + std::string(outcome) + "'");
}

}  // namespace

TopupOutcome Scenario::topup_outcome(const std::string& uid) const {
    const auto found = topups.find(uid);
    return found == topups.end() ? TopupOutcome::Succeeds : found->second;
}

const ScenarioCard* Scenario::card(const std::string& uid) const {
    const auto found = std::ranges::find(cards, uid, &ScenarioCard::uid);
    return found == cards.end() ? nullptr : &*found;
}

std::expected<Customer, std::string> parse_customer(std::string_view words) {
    std::string_view rest = words;
    Customer customer;
    customer.uid = std::string(next_word(rest));
    if (customer.uid.empty()) {
        return fail("a customer needs a card UID");
    }
    if (!is_token(customer.uid)) {
        return fail("'" + customer.uid + "' is not a UID: at most 64 printable characters without a comma");
    }

    bool chose = false;
    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
        if (word == "--") {
            customer.description = std::string(trim(rest));
            break;
        }
        if (word == "buys" || word == "cancels" || word == "walks-away") {
            if (chose) {
                return fail("a customer does only one of buys, cancels and walks-away");
            }
            chose = true;
        }
        if (word == "buys") {
            customer.choice = Customer::Choice::Buy;
            customer.item = std::string(next_word(rest));
            customer.price = std::string(next_word(rest));
            if (!is_token(customer.item) || customer.price.empty()) {
                return fail("buys needs an item number and a price, for example: buys 12 1.50");
            }
            if (!is_amount(customer.price)) {
                return fail("'" + customer.price + "' is not a price such as 1.50");
            }
        } else if (word == "cancels") {
            customer.choice = Customer::Choice::Cancel;
        } else if (word == "walks-away") {
            customer.choice = Customer::Choice::None;
        } else if (word == "fails") {
            if (customer.choice != Customer::Choice::Buy || customer.failure_code) {
                return fail("fails follows buys <item> <price>, once");
            }
            const std::string_view code = next_word(rest);
            if (code != "1" && code != "3" && code != "5") {
                return fail("fails needs the machine's error code 1, 3 or 5");
            }
            customer.failure_code = code.front() - '0';
        } else if (word == "expect") {
            const std::string_view outcome = next_word(rest);
            if (std::ranges::find(kOutcomes, outcome) == kOutcomes.end()) {
                return fail("expect needs one of Committed, Denied, Released, NoCard, SessionTimeout");
            }
            customer.expected_outcome = std::string(outcome);
        } else {
            return fail("unknown word '" + std::string(word) +
                        "' (expected buys, cancels, walks-away, fails, expect or --)");
        }
    }
    return customer;
}

std::expected<Scenario, std::string> parse_scenario(std::string_view text) {
    Scenario scenario;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }

        const auto at_line = [number](const std::string& message) {
            return fail("line " + std::to_string(number) + ": " + message);
        };
        std::string_view rest = line;
        const std::string_view keyword = next_word(rest);
        if (keyword == "card") {
            auto card = parse_card(rest);
            if (!card) {
                return at_line(card.error());
            }
            if (scenario.card(card->uid) != nullptr) {
                return at_line("card " + card->uid + " is listed twice");
            }
            scenario.cards.push_back(std::move(*card));
        } else if (keyword == "topup") {
            auto topup = parse_topup(rest);
            if (!topup) {
                return at_line(topup.error());
            }
            scenario.topups.insert_or_assign(topup->first, topup->second);
        } else if (keyword == "customer") {
            auto customer = parse_customer(rest);
            if (!customer) {
                return at_line(customer.error());
            }
            customer->line_number = number;
            scenario.customers.push_back(std::move(*customer));
        } else {
            return at_line("unknown keyword '" + std::string(keyword) + "' (expected card, topup or customer)");
        }
    }
    return scenario;
}

std::string describe(const Customer& customer) {
    std::string text = "card " + customer.uid;
    switch (customer.choice) {
        case Customer::Choice::None: break;
        case Customer::Choice::Cancel: text += ", presses cancel"; break;
        case Customer::Choice::Buy:
            text += ", buys item " + customer.item + " at " + customer.price;
            if (customer.failure_code) {
                text += ", the machine fails (error " + std::to_string(*customer.failure_code) + ")";
            }
            break;
    }
    return text;
}

}  // namespace plenko::sim
