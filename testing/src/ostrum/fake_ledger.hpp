#pragma once

// The bookkeeping behind the fake ostrum service: cards with balances, vend reservations and
// top-up intents. It answers already-parsed requests with a status and a body; the HTTP side
// (fake_ostrum) parses, records and locks. Amounts are decimal texts ("12.50") and are added
// and subtracted exactly.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plenko::testing {

enum class ReservationState { Reserved, Committed, Released };

// One vend reservation as the service keeps it.
struct Reservation {
    std::string uuid;
    std::string uid;
    std::string amount;
    std::string item_number;
    ReservationState state = ReservationState::Reserved;
    int commit_requests = 0;   // every commit for this UUID, repeats included
    int release_requests = 0;  // every release for this UUID, repeats included
};

// How top-up intents created from now on behave.
struct TopupScript {
    // The state answered when the intent is created.
    std::string intent_state = "pending";
    // The states answered by successive status polls; the last one repeats for ever. The first
    // "succeeded" credits the amount to the card once.
    std::vector<std::string> status_states = {"succeeded"};
    // The "balance" answered with "succeeded"; by default the card's balance after the credit.
    std::optional<std::string> reported_balance;
    // How "succeeded" carries the balance: as text (above), as null, or not at all.
    enum class BalanceMember { Text, Null, Absent };
    BalanceMember balance_member = BalanceMember::Text;
};

// One top-up intent as the service keeps it.
struct TopupIntent {
    std::string uuid;
    std::string uid;
    std::string amount;
    TopupScript script;
    std::string state;     // the state answered last
    int status_polls = 0;  // status requests answered so far
    bool credited = false;
};

struct LedgerReply {
    int status = 200;
    std::string body;  // JSON, or plain text for 400 and 422
    std::string content_type = "application/json";
};

class FakeLedger {
public:
    // Adds or replaces a card. Throws std::invalid_argument when `balance` is not a
    // non-negative decimal text.
    void add_card(const std::string& uid, const std::string& balance, std::optional<std::string> holder);
    void set_topup_script(TopupScript script) { script_ = std::move(script); }

    // The card's settled balance and the part of it held by open reservations; nothing for
    // an unknown card.
    [[nodiscard]] std::optional<std::string> settled_balance(const std::string& uid) const;
    [[nodiscard]] std::optional<std::string> available_balance(const std::string& uid) const;
    [[nodiscard]] std::optional<Reservation> reservation(const std::string& uuid) const;
    [[nodiscard]] std::vector<Reservation> reservations() const;
    [[nodiscard]] std::optional<TopupIntent> topup(const std::string& uuid) const;

    // A reserve holds `amount` against the card's available balance: 404 for an unknown card,
    // 422 "insufficient funds" when it does not cover the amount, 422 "invalid amount" for an
    // amount that is not a decimal text. Repeating a reserve with a known UUID answers the
    // existing reservation.
    LedgerReply reserve(const std::string& uuid, const std::string& uid, const std::string& amount,
                        const std::string& item_number);
    // A commit settles the hold; repeating it is safe and answers the same record. Committing
    // a released reservation is 422; an unknown UUID is 404.
    LedgerReply commit(const std::string& uuid);
    // A release returns the hold; repeating it is safe. Releasing a committed reservation is
    // 422; an unknown UUID is 404.
    LedgerReply release(const std::string& uuid);
    LedgerReply balance(const std::string& uid) const;
    LedgerReply topup_intent(const std::string& uuid, const std::string& uid, const std::string& amount);
    LedgerReply topup_status(const std::string& uuid);

private:
    struct Card {
        std::string balance;  // settled, decimal text
        std::optional<std::string> holder;
    };

    [[nodiscard]] std::string available(const std::string& uid, const Card& card) const;
    [[nodiscard]] LedgerReply vend_reply(const Reservation& reservation) const;

    std::map<std::string, Card> cards_;
    std::map<std::string, Reservation> reservations_;
    std::map<std::string, TopupIntent> topups_;
    TopupScript script_;
};

[[nodiscard]] const char* state_name(ReservationState state) noexcept;

}  // namespace plenko::testing
