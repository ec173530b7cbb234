/*
 * Keeps cards, reservations and top-up intents in three maps and turns requests on them into a
 * status and a body. Stored amounts stay texts: a method parses them to Decimal, calculates in
 * whole units and writes the result back as text. An open reservation is not taken off the stored
 * balance but subtracted when the available balance is worked out, so reserve and release change
 * no card, while commit and a succeeded top-up do. Reservations and intents name their card by
 * uid, so add_card has to come first. Nothing here locks; callers on several threads must take
 * turns.
 */
#include "testing/src/ostrum/fake_ledger.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace plenko::testing {
namespace {

using nlohmann::json;

// An exact decimal amount: units of 10^-places. Small enough for test amounts only.
struct Decimal {
    // "12.50" is 1250 units with 2 places, and -0.05 is -5 units with 2 places.
    std::int64_t units = 0;
    int places = 0;
};

// Takes plain digits with at most one point between them. A sign, a blank, an empty text, "5." and
// ".5" give nothing, and so does "1.2.3", whose second point fails the digit check.
std::optional<Decimal> parse_decimal(std::string_view text) {
    // Twelve digits stay below 10^12, and scaling by at most six more places stays below 10^18,
    // which a 64-bit integer holds.
    constexpr int kMaxDigits = 12;
    constexpr int kMaxPlaces = 6;
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        whole.size() + fraction.size() > kMaxDigits || fraction.size() > kMaxPlaces) {
        return std::nullopt;
    }
    // Whole and fraction run on as one number: "12.5" gives 1, 12, then 125 with places 1.
    Decimal value{0, static_cast<int>(fraction.size())};
    for (const std::string_view part : {whole, fraction}) {
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value.units = value.units * 10 + (c - '0');
        }
    }
    return value;
}

// Scales up only: 125 units at 1 place become 1250 at 2. Asking for fewer places than the value
// has returns its units unscaled, so callers pass the larger count.
std::int64_t units_at(Decimal value, int places) {
    for (int p = value.places; p < places; ++p) {
        value.units *= 10;
    }
    return value.units;
}

Decimal plus(Decimal a, Decimal b) {
    const int places = std::max(a.places, b.places);
    return {units_at(a, places) + units_at(b, places), places};
}

Decimal minus(Decimal a, Decimal b) {
    const int places = std::max(a.places, b.places);
    return {units_at(a, places) - units_at(b, places), places};
}

bool less(Decimal a, Decimal b) {
    const int places = std::max(a.places, b.places);
    return units_at(a, places) < units_at(b, places);
}

std::string to_text(Decimal value) {
    const bool negative = value.units < 0;
    std::string digits = std::to_string(negative ? -value.units : value.units);
    const auto places = static_cast<std::size_t>(value.places);
    if (places > 0) {
        // Zeros are added until a digit stands before the point: 5 units at 2 places become "005",
        // then "0.05".
        if (digits.size() <= places) {
            digits = std::string(places + 1 - digits.size(), '0') + digits;
        }
        const std::size_t whole = digits.size() - places;
        digits = digits.substr(0, whole) + "." + digits.substr(whole);
    }
    return negative ? "-" + digits : digits;
}

// For amounts the ledger holds or a test supplies, where a bad text throws instead of becoming a
// 422 answer.
Decimal must_parse(const std::string& text) {
    const auto value = parse_decimal(text);
    if (!value) {
        throw std::invalid_argument("fake ostrum: not a decimal amount: " + text);
    }
    return *value;
}

// Texts taken from a request path may be any bytes; they are echoed with replacement characters
// rather than failing the answer.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

LedgerReply data_reply(json data) {
    return {200, dump(json{{"data", std::move(data)}}), "application/json"};
}

LedgerReply not_found(std::string_view what) {
    return {404, dump(json{{"error", std::string(what)}}), "application/json"};
}

LedgerReply unprocessable(std::string text) {
    return {422, std::move(text), "text/plain"};
}

// Keeps the member in the answer as null when there is no text.
json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

}  // namespace

const char* state_name(ReservationState state) noexcept {
    switch (state) {
        case ReservationState::Reserved: return "reserved";
        case ReservationState::Committed: return "committed";
        case ReservationState::Released: return "released";
    }
    return "";
}

void FakeLedger::add_card(const std::string& uid, const std::string& balance,
                          std::optional<std::string> holder) {
    // Checked before the card is stored, so a bad text leaves an existing card as it was.
    // Replacing a card keeps its reservations, and open ones count against the new balance.
    must_parse(balance);
    cards_[uid] = Card{balance, std::move(holder)};
}

std::string FakeLedger::available(const std::string& uid, const Card& card) const {
    Decimal value = must_parse(card.balance);
    for (const auto& [uuid, reservation] : reservations_) {
        // Committed amounts have already left the balance and released ones are no longer held, so
        // open holds alone count: 10.00 with 2.50 held gives 7.50.
        if (reservation.uid == uid && reservation.state == ReservationState::Reserved) {
            value = minus(value, must_parse(reservation.amount));
        }
    }
    return to_text(value);
}

std::optional<std::string> FakeLedger::settled_balance(const std::string& uid) const {
    const auto card = cards_.find(uid);
    return card == cards_.end() ? std::nullopt : std::optional(card->second.balance);
}

std::optional<std::string> FakeLedger::available_balance(const std::string& uid) const {
    const auto card = cards_.find(uid);
    return card == cards_.end() ? std::nullopt : std::optional(available(uid, card->second));
}

std::optional<Reservation> FakeLedger::reservation(const std::string& uuid) const {
    const auto found = reservations_.find(uuid);
    return found == reservations_.end() ? std::nullopt : std::optional(found->second);
}

// The order is that of the UUID texts, the map's key, not of creation.
std::vector<Reservation> FakeLedger::reservations() const {
    std::vector<Reservation> all;
    for (const auto& [uuid, reservation] : reservations_) {
        all.push_back(reservation);
    }
    return all;
}

std::optional<TopupIntent> FakeLedger::topup(const std::string& uuid) const {
    const auto found = topups_.find(uuid);
    return found == topups_.end() ? std::nullopt : std::optional(found->second);
}

// The balance is the available one, so it drops at the reserve and stays the same at the commit:
// 10.00 with 2.50 reserved answers 7.50 both times.
LedgerReply FakeLedger::vend_reply(const Reservation& reservation) const {
    const auto card = cards_.find(reservation.uid);
    const std::string balance = card == cards_.end() ? "0" : available(reservation.uid, card->second);
    return data_reply(
        {{"uuid", reservation.uuid}, {"state", state_name(reservation.state)}, {"balance", balance}});
}

LedgerReply FakeLedger::reserve(const std::string& uuid, const std::string& uid, const std::string& amount,
                                const std::string& item_number) {
    // Looked up before the card and the amount are checked, so a repeat gets the first record even
    // if its other members differ.
    if (const auto existing = reservations_.find(uuid); existing != reservations_.end()) {
        return vend_reply(existing->second);
    }
    const auto card = cards_.find(uid);
    if (card == cards_.end()) {
        return not_found("unknown card");
    }
    const auto price = parse_decimal(amount);
    if (!price) {
        return unprocessable("invalid amount");
    }
    // Strictly less, so a price equal to the available balance is accepted. A refused reserve
    // stores nothing, and its UUID can be used again.
    if (less(must_parse(available(uid, card->second)), *price)) {
        return unprocessable("insufficient funds");
    }
    const auto [entry, inserted] = reservations_.emplace(
        uuid, Reservation{uuid, uid, amount, item_number, ReservationState::Reserved, 0, 0});
    return vend_reply(entry->second);
}

LedgerReply FakeLedger::commit(const std::string& uuid) {
    const auto found = reservations_.find(uuid);
    if (found == reservations_.end()) {
        return not_found("unknown reservation");
    }
    Reservation& reservation = found->second;
    // Counted before the state is looked at, so a refused commit on a released reservation counts
    // too.
    ++reservation.commit_requests;
    switch (reservation.state) {
        case ReservationState::Reserved: {
            // The card exists: reserve stores reservations for known cards only and no method
            // removes a card.
            Card& card = cards_.at(reservation.uid);
            card.balance = to_text(minus(must_parse(card.balance), must_parse(reservation.amount)));
            reservation.state = ReservationState::Committed;
            break;
        }
        case ReservationState::Committed: break;  // a repeated commit changes nothing
        case ReservationState::Released: return unprocessable("reservation already released");
    }
    return vend_reply(reservation);
}

LedgerReply FakeLedger::release(const std::string& uuid) {
    const auto found = reservations_.find(uuid);
    if (found == reservations_.end()) {
        return not_found("unknown reservation");
    }
    Reservation& reservation = found->second;
    ++reservation.release_requests;
    switch (reservation.state) {
        case ReservationState::Reserved: reservation.state = ReservationState::Released; break;
        case ReservationState::Committed: return unprocessable("reservation already committed");
        case ReservationState::Released: break;  // a repeated release changes nothing
    }
    return vend_reply(reservation);
}

LedgerReply FakeLedger::balance(const std::string& uid) const {
    const auto card = cards_.find(uid);
    if (card == cards_.end()) {
        return not_found("unknown card");
    }
    return data_reply(
        {{"balance", available(uid, card->second)}, {"holder", optional_text(card->second.holder)}});
}

LedgerReply FakeLedger::topup_intent(const std::string& uuid, const std::string& uid,
                                     const std::string& amount) {
    if (const auto existing = topups_.find(uuid); existing != topups_.end()) {
        const TopupIntent& intent = existing->second;
        return data_reply({{"uuid", intent.uuid}, {"state", intent.state}, {"balance", nullptr}});
    }
    if (!cards_.contains(uid)) {
        return not_found("unknown card");
    }
    if (!parse_decimal(amount)) {
        return unprocessable("invalid amount");
    }
    // The intent gets its own copy of the script, so a later set_topup_script leaves it unchanged.
    TopupIntent intent{uuid, uid, amount, script_, script_.intent_state, 0, false};
    const auto [entry, inserted] = topups_.emplace(uuid, std::move(intent));
    return data_reply({{"uuid", uuid}, {"state", entry->second.state}, {"balance", nullptr}});
}

LedgerReply FakeLedger::topup_status(const std::string& uuid) {
    const auto found = topups_.find(uuid);
    if (found == topups_.end()) {
        return not_found("unknown top-up");
    }
    TopupIntent& intent = found->second;
    const auto& states = intent.script.status_states;
    if (!states.empty()) {
        // With {"pending", "succeeded"} the polls pick index 0, 1, 1 and so on, as the index stops
        // at the last entry. An empty list leaves the state the intent was created with.
        intent.state = states[std::min(static_cast<std::size_t>(intent.status_polls), states.size() - 1)];
    }
    ++intent.status_polls;
    std::optional<std::string> balance;
    if (intent.state == "succeeded") {
        Card& card = cards_.at(intent.uid);
        // The flag keeps later polls from adding the amount again.
        if (!intent.credited) {
            card.balance = to_text(plus(must_parse(card.balance), must_parse(intent.amount)));
            intent.credited = true;
        }
        // A scripted balance changes the answer alone; the card keeps the real sum.
        balance =
            intent.script.reported_balance ? intent.script.reported_balance : available(intent.uid, card);
    }
    json data = {{"uuid", intent.uuid}, {"state", intent.state}, {"balance", optional_text(balance)}};
    if (balance) {
        switch (intent.script.balance_member) {
            case TopupScript::BalanceMember::Text: break;
            case TopupScript::BalanceMember::Null: data["balance"] = nullptr; break;
            case TopupScript::BalanceMember::Absent: data.erase("balance"); break;
        }
    }
    return data_reply(std::move(data));
}

}  // namespace plenko::testing
