/*
 * Turns the text of a scenario into cards, top-up outcomes and customers, and turns customers and
 * faults back into sentences for the transcript. parse_scenario() takes the text line by line and
 * picks a parser by the first word; the parsers eat their words from the front of a string_view
 * with next_word(). Errors travel up as plain text, and parse_scenario() puts the line number in
 * front. Fault statements wait in a list until the next customer line takes them. The two
 * functions at the end sort faults by when they strike and whether they last, which decides how
 * the player schedules them.
 */
#include "tools/plenko-sim/src/scenario.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

namespace plenko::sim {

namespace {

// Counts bytes, and holds for UIDs and item numbers alike; the messages of parse_card() and
// parse_customer() repeat the 64 in words, so change them together.
constexpr std::size_t kMaxTokenLength = 64;
constexpr std::size_t kMaxWholeDigits = 7;
constexpr std::size_t kMaxFractionDigits = 2;  // the simulator's money format has two places

// The player compares these literally with the daemon's line: "Denied" must match "cycle: Denied"
// exactly, while "Error" accepts any line that starts with "error: ".
constexpr std::array<std::string_view, 6> kOutcomes = {"Committed", "Denied",         "Released",
                                                       "NoCard",    "SessionTimeout", "Error"};

// Bounds of the fault statements: long enough for every back-off of the daemon to show, short
// enough that a mistyped number does not stall a run for hours.
constexpr int kMaxFaultSeconds = 60;
// Bounds `for <requests>` of a backend fault. bounded_number() reads three digits at most, so
// neither limit can go above 999 without a change there.
constexpr int kMaxFaultCount = 99;

// The carriage return counts as blank so that a file with CRLF line ends reads the same as one
// with LF.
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
    // Blanks go from both ends, so a rest of only blanks gives an empty word, which the parsing
    // loops take as the end. From " 12 1.50" the word is "12" and " 1.50" stays in `rest`.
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
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below the
    // space, as positive ones above 0x7f.
    return !word.empty() && word.size() <= kMaxTokenLength &&
           std::ranges::all_of(word, [](char c) { return c > ' ' && c < 0x7f && c != ','; });
}

// An empty text is no number. is_amount() relies on this to refuse ".5" and "1.", where one side
// of the point is empty.
bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A non-negative amount such as "12", "1.5" or "12.50".
bool is_amount(std::string_view text) {
    // Without a point, find() gives npos and substr() takes the whole text. With two points, as in
    // "1.2.3", the fraction is "2.3" and fails as it is not all digits. The largest amount
    // accepted is 9999999.99.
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

// The result converts to a std::expected of any value type with a string error, so all the parsers
// can return it directly.
std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

// A whole number from `low` to `high`.
std::optional<int> bounded_number(std::string_view text, int low, int high) {
    // The length check comes before the conversion, so the int cannot overflow. Leading zeros
    // count towards the three digits: "060" is 60, but "0060" is refused.
    if (!is_digits(text) || text.size() > 3) {
        return std::nullopt;
    }
    int value = 0;
    for (const char digit : text) {
        value = value * 10 + (digit - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "for <secs>", the rest of an outage statement.
std::expected<std::chrono::seconds, std::string> parse_duration(std::string_view rest,
                                                                std::string_view statement) {
    const std::string_view word = next_word(rest);
    // Both words are taken before anything is checked, so one message covers a missing word, a
    // wrong number and extra text. " for 5" gives five seconds; " for 5 s" fails because "s" is
    // left over.
    const auto seconds = bounded_number(next_word(rest), 1, kMaxFaultSeconds);
    if (word != "for" || !seconds || !trim(rest).empty()) {
        return fail(std::string(statement) + " needs: for <seconds>, from 1 to " +
                    std::to_string(kMaxFaultSeconds));
    }
    return std::chrono::seconds(*seconds);
}

using FaultKind = decltype(ScenarioFault::what);

// `rest` is a copy of the caller's view, so the words taken here are not removed from the
// caller's.
std::expected<FaultKind, std::string> parse_board_fault(std::string_view rest) {
    const std::string_view verb = next_word(rest);
    if (verb == "reboots") {
        auto off = parse_duration(rest, "board reboots");
        if (!off) {
            return std::unexpected(off.error());
        }
        return BoardReboot{*off};
    }
    if (verb == "garbles") {
        const std::string_view point = next_word(rest);
        if (!trim(rest).empty() || (point != "after-offer" && point != "after-approval")) {
            return fail("board garbles needs after-offer or after-approval");
        }
        // The check above let only two words through, so anything other than after-offer is
        // after-approval here. A third point has to be added in both places.
        return BoardGarble{point == "after-offer" ? GarblePoint::AfterOffer : GarblePoint::AfterApproval};
    }
    return fail("board reboots or garbles, not '" + std::string(verb) + "'");
}

std::expected<FaultKind, std::string> parse_reader_fault(std::string_view rest) {
    if (next_word(rest) != "unplugged") {
        return fail("reader needs: unplugged for <seconds>");
    }
    auto away = parse_duration(rest, "reader unplugged");
    if (!away) {
        return std::unexpected(away.error());
    }
    return ReaderUnplug{*away};
}

// Never returns Any, which parse_backend_fault() relies on to notice a second `at`. The top-up
// endpoints have no word here, so a scenario cannot name them.
std::optional<testing::Endpoint> endpoint_named(std::string_view name) {
    if (name == "balance") {
        return testing::Endpoint::Balance;
    }
    if (name == "reserve") {
        return testing::Endpoint::Reserve;
    }
    if (name == "commit") {
        return testing::Endpoint::Commit;
    }
    if (name == "release") {
        return testing::Endpoint::Release;
    }
    return std::nullopt;
}

// The first word chooses the fault, with its number where it needs one; `at` and `for` may then
// follow in either order. "fails 503 at commit for 2" becomes a response with status 503, limited
// to the commit endpoint and to two requests.
std::expected<FaultKind, std::string> parse_backend_fault(std::string_view rest) {
    BackendTrouble trouble;
    const std::string_view kind = next_word(rest);
    if (kind == "down") {
        trouble.fault = testing::Fault::drop();
    } else if (kind == "loses-answer") {
        trouble.fault = testing::Fault::lose_answer();
    } else if (kind == "slow") {
        const auto seconds = bounded_number(next_word(rest), 1, kMaxFaultSeconds);
        if (!seconds) {
            return fail("backend slow needs a number of seconds from 1 to " +
                        std::to_string(kMaxFaultSeconds));
        }
        trouble.fault = testing::Fault::delayed(std::chrono::seconds(*seconds));
    } else if (kind == "fails") {
        const auto status = bounded_number(next_word(rest), 400, 599);
        if (!status) {
            return fail("backend fails needs an HTTP status from 400 to 599");
        }
        trouble.fault = testing::Fault::respond(*status);
    } else {
        return fail("backend is down, slow <seconds>, fails <status> or loses-answer, not '" +
                    std::string(kind) + "'");
    }

    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
        // Any means that no `at` has been read yet. A second `at` or `for` fails its condition and
        // ends in the error branch, which is how "once each" is enforced.
        if (word == "at" && trouble.endpoint == testing::Endpoint::Any) {
            const auto endpoint = endpoint_named(next_word(rest));
            if (!endpoint) {
                return fail("at needs balance, reserve, commit or release");
            }
            trouble.endpoint = *endpoint;
        } else if (word == "for" && !trouble.count) {
            // A number out of bounds leaves the count empty, so it is refused here rather than
            // read as "no limit".
            trouble.count = bounded_number(next_word(rest), 1, kMaxFaultCount);
            if (!trouble.count) {
                return fail("for needs a number of requests from 1 to " + std::to_string(kMaxFaultCount));
            }
        } else {
            return fail("after the backend's fault come at <endpoint> and for <requests>, once each, not '" +
                        std::string(word) + "'");
        }
    }
    return trouble;
}

std::expected<FaultKind, std::string> parse_late_selection(std::string_view rest) {
    // The braces matter: initialisers inside them are evaluated from left to right, so the item
    // number is taken before the price. As arguments in parentheses of a function call, the two
    // next_word() calls would have no fixed order.
    LateSelection late{std::string(next_word(rest)), std::string(next_word(rest))};
    if (!is_token(late.item) || !is_amount(late.price) || !trim(rest).empty()) {
        return fail("late-selection needs an item number and a price, for example: late-selection 12 1.50");
    }
    return late;
}

// Splits "<words> -- <narrative>" at the first word "--".
std::pair<std::string_view, std::string> split_narrative(std::string_view text) {
    std::string_view rest = text;
    for (;;) {
        // Remembers the view before the word is taken, because its length tells where "--" begins.
        // For " down -- off", 12 characters, 7 are left before "--" is read, so the words are the
        // first 5, " down". This needs a text without trailing blanks, as next_word() trims them
        // from the rest; parse_scenario() passes part of a trimmed line.
        const std::string_view before = rest;
        const std::string_view word = next_word(rest);
        if (word.empty()) {
            // Without a "--" all of the text is words and the narrative is empty; the player then
            // describes the fault itself.
            return {text, {}};
        }
        if (word == "--") {
            return {text.substr(0, text.size() - before.size()), std::string(trim(rest))};
        }
    }
}

// parse_scenario() sends these keywords to parse_fault(), which takes whatever it does not test
// for as late-selection. A new keyword therefore needs its own branch there too.
constexpr std::array<std::string_view, 4> kFaultKeywords = {"board", "reader", "backend", "late-selection"};

// The words of a fault statement after one of kFaultKeywords, without the narrative.
std::expected<FaultKind, std::string> parse_fault(std::string_view keyword, std::string_view words) {
    if (keyword == "board") {
        return parse_board_fault(words);
    }
    if (keyword == "reader") {
        return parse_reader_fault(words);
    }
    if (keyword == "backend") {
        return parse_backend_fault(words);
    }
    return parse_late_selection(words);
}

// Any gives an empty text because describe_trouble() says "request" in its place. The return after
// the switch serves only a value outside the enumeration.
std::string endpoint_name(testing::Endpoint endpoint) {
    switch (endpoint) {
        case testing::Endpoint::Reserve: return "reserve";
        case testing::Endpoint::Commit: return "commit";
        case testing::Endpoint::Release: return "release";
        case testing::Endpoint::Balance: return "balance";
        case testing::Endpoint::TopupIntent: return "top-up intent";
        case testing::Endpoint::TopupStatus: return "top-up status";
        case testing::Endpoint::Any: return "";
    }
    return "";
}

std::string describe_trouble(const BackendTrouble& trouble) {
    // Builds the phrase that the sentences below share. For commits it is "the first 2 commits"
    // with a count of 2, "the first 1 commit" with a count of 1 and "every commit" without a
    // count.
    std::string requests =
        trouble.endpoint == testing::Endpoint::Any ? "request" : endpoint_name(trouble.endpoint);
    if (trouble.count) {
        requests =
            "the first " + std::to_string(*trouble.count) + " " + requests + (*trouble.count == 1 ? "" : "s");
    } else {
        requests = "every " + requests;
    }
    using Action = testing::Fault::Action;
    switch (trouble.fault.action) {
        case Action::Drop:
            // A backend that hangs up on everything, without limit, is reported as down; with an
            // endpoint or a count the general sentence follows instead.
            if (trouble.endpoint == testing::Endpoint::Any && !trouble.count) {
                return "the backend is down: it hangs up on every request";
            }
            return "the backend hangs up on " + requests;
        case Action::LoseAnswer: return "the backend carries out " + requests + " but its answer is lost";
        case Action::Respond:
            return "the backend answers " + requests + " with HTTP status " +
                   std::to_string(trouble.fault.status);
        case Action::Answer:
            // The cast cuts off fractions of a second, so a delay of 1500 ms would read "1 s
            // late".
            return "the backend answers " + requests + " " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(trouble.fault.delay).count()) +
                   " s late";
        case Action::Truncate: return "the backend breaks off its answer to " + requests;
        case Action::Endless:
            return "the backend answers " + requests + " with HTTP status " +
                   std::to_string(trouble.fault.status) + " and a body that never ends";
    }
    return "";
}

std::expected<ScenarioCard, std::string> parse_card(std::string_view rest) {
    ScenarioCard card;
    card.uid = std::string(next_word(rest));
    if (!is_token(card.uid)) {
        return fail("card needs a UID: a word of at most 64 printable characters without a comma");
    }
    // The balance stays text as written, so "12" and "12.00" remain different strings.
    card.balance = std::string(next_word(rest));
    if (!is_amount(card.balance)) {
        return fail("card " + card.uid + " needs a balance such as 12.50");
    }
    // Everything after the balance is the holder, blanks inside it included; without any such text
    // the field is left untouched.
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
    // Only surplus words are refused here. A missing outcome is an empty word and gets the error
    // at the end, which then shows ''.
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

// A UID without a topup line succeeds, so a scenario needs to list only the exceptions.
TopupOutcome Scenario::topup_outcome(const std::string& uid) const {
    const auto found = topups.find(uid);
    return found == topups.end() ? TopupOutcome::Succeeds : found->second;
}

// The pointer leads into `cards`, so do not keep it while cards are being added. parse_scenario()
// uses nullptr as the sign that a UID is still free.
const ScenarioCard* Scenario::card(const std::string& uid) const {
    const auto found = std::ranges::find(cards, uid, &ScenarioCard::uid);
    return found == cards.end() ? nullptr : &*found;
}

// Reads the UID and then the rest word by word up to the end or "--". "A1 buys 12 1.50 fails 5
// expect Released" gives a purchase of item 12 at 1.50, failure code 5 and the expected outcome
// Released. Whether the UID belongs to a listed card is not checked. Errors carry no line number;
// parse_scenario() adds it.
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

    // A flag of its own, because the stored choice alone does not show whether a word of the
    // statement set it.
    bool chose = false;
    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
        if (word == "--") {
            // Takes the whole remainder at once, so words such as "buys" in a description are not
            // read as statements.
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
            // An empty price is caught here, so "buys 12" gets the example of the full form, while
            // "buys 12 abc" gets the message about the price below.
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
            // The choice cannot change after buys, so a failure code exists only together with a
            // purchase. A code already set means a second `fails`.
            if (customer.choice != Customer::Choice::Buy || customer.failure_code) {
                return fail("fails follows buys <item> <price>, once");
            }
            const std::string_view code = next_word(rest);
            if (code != "1" && code != "3" && code != "5") {
                return fail("fails needs the machine's error code 1, 3 or 5");
            }
            // The check above allows only single digits, so the first character is the whole code:
            // '3' - '0' is 3.
            customer.failure_code = code.front() - '0';
        } else if (word == "expect") {
            const std::string_view outcome = next_word(rest);
            if (std::ranges::find(kOutcomes, outcome) == kOutcomes.end()) {
                return fail("expect needs one of Committed, Denied, Released, NoCard, SessionTimeout, Error");
            }
            // A repeated `expect` replaces the earlier one.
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
    // Each customer line empties this list, so a fault belongs to the next customer only.
    std::vector<ScenarioFault> faults;  // waiting for the customer they apply to
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without a newline has to be handled apart: npos + 1 wraps round to 0,
        // nothing would be removed and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so the numbers in messages match
        // those of the file, starting at 1.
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
            // The last topup line for a UID wins, unlike cards, where a repeated UID is an error.
            // The UID need not belong to a listed card.
            scenario.topups.insert_or_assign(topup->first, topup->second);
        } else if (keyword == "customer") {
            auto customer = parse_customer(rest);
            if (!customer) {
                return at_line(customer.error());
            }
            customer->line_number = number;
            // The exchange leaves a new, empty list behind, so these faults cannot reach the
            // following customer as well.
            customer->faults = std::exchange(faults, {});
            scenario.customers.push_back(std::move(*customer));
        } else if (std::ranges::find(kFaultKeywords, keyword) != kFaultKeywords.end()) {
            // `words` still points into the scenario text, whereas `narrative` is a copy of its
            // own and can be moved into the fault.
            auto [words, narrative] = split_narrative(rest);
            auto what = parse_fault(keyword, words);
            if (!what) {
                return at_line(what.error());
            }
            // The order of the file is kept, and the player goes through a customer's faults in
            // that order.
            faults.push_back(ScenarioFault{std::move(*what), std::move(narrative), number});
        } else {
            return at_line("unknown keyword '" + std::string(keyword) +
                           "' (expected card, topup, customer, board, reader, backend or late-selection)");
        }
    }
    if (!faults.empty()) {
        return fail("line " + std::to_string(faults.front().line_number) +
                    ": a fault applies to the customer after it, and none follows");
    }
    return scenario;
}

std::string describe(const Customer& customer) {
    std::string text = "card " + customer.uid;
    switch (customer.choice) {
        // Adds nothing, so a customer who walks away is described by the card alone.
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

std::string describe(const ScenarioFault& fault) {
    if (const auto* reboot = std::get_if<BoardReboot>(&fault.what)) {
        return "the board reboots: its link drops and it refuses connections for " +
               std::to_string(reboot->off.count()) + " s";
    }
    if (const auto* garble = std::get_if<BoardGarble>(&fault.what)) {
        return garble->point == GarblePoint::AfterOffer ? "the board garbles a line after the offer"
                                                        : "the board garbles a line after the approval";
    }
    if (const auto* unplug = std::get_if<ReaderUnplug>(&fault.what)) {
        return "the card reader is unplugged for " + std::to_string(unplug->away.count()) + " s";
    }
    if (const auto* trouble = std::get_if<BackendTrouble>(&fault.what)) {
        return describe_trouble(*trouble);
    }
    // The last kind left. A new kind of fault without a branch above would make std::get throw
    // std::bad_variant_access here.
    const auto& late = std::get<LateSelection>(fault.what);
    return "the machine reports a selection of item " + late.item + " at " + late.price +
           " after the session has ended";
}

// A length makes the player hold the next customer back until that time is over. Without one, as
// for a late selection, it goes straight on to the next fault.
std::optional<std::chrono::seconds> outage_length(const ScenarioFault& fault) {
    if (const auto* reboot = std::get_if<BoardReboot>(&fault.what)) {
        return reboot->off;
    }
    if (const auto* unplug = std::get_if<ReaderUnplug>(&fault.what)) {
        return unplug->away;
    }
    return std::nullopt;
}

// True makes the player begin the fault when the card is presented and end it with the visit;
// false makes it play the fault beforehand. The player skips the former in its round before the
// visit without asking outage_length(), so a kind of fault should not be in both functions.
bool strikes_during_visit(const ScenarioFault& fault) {
    return std::holds_alternative<BoardGarble>(fault.what) ||
           std::holds_alternative<BackendTrouble>(fault.what);
}

}  // namespace plenko::sim
