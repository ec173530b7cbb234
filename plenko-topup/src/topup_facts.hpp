#pragma once

// What the kiosk knows about one top-up, from the card to its end, and the one journal record
// that tells how it ended. A top-up begins when a card's balance is on the screen; it ends
// succeeded or failed as the backend says, unconfirmed when the kiosk stops asking without an
// answer it can trust, or cancelled when the customer chooses no amount.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/ops/log_record.hpp"
#include "plenko-topup/src/flow_clock.hpp"
#include "plenko-topup/src/kiosk_metrics.hpp"

namespace plenko {

// The journal fields of the top-up's phases, in microseconds.
namespace fields {
inline constexpr FieldName balance_usec{"PLENKO_BALANCE_USEC"};  // the balance query
inline constexpr FieldName choice_usec{"PLENKO_CHOICE_USEC"};    // the amount screen, to a choice or cancel
inline constexpr FieldName intent_usec{"PLENKO_INTENT_USEC"};    // creating the intent
inline constexpr FieldName payment_usec{"PLENKO_PAYMENT_USEC"};  // from the intent to the last status answer
// "lost" when the intent's answer never came and what its status said decided the end.
inline constexpr FieldName intent{"PLENKO_INTENT"};
// The key a status answer named when it was not the key asked about.
inline constexpr FieldName answered_uuid{"PLENKO_ANSWERED_UUID"};
}  // namespace fields

struct TopupFacts {
    Uid uid;
    std::optional<std::uint64_t> amount;  // cents, once chosen and bounded
    std::optional<std::string> key;       // the top-up's UUID, once made
    FlowClock::Duration balance_time{};
    std::optional<FlowClock::Duration> choice_time;
    std::optional<FlowClock::Duration> intent_time;
    std::optional<FlowClock::Duration> payment_time;
    // The intent request failed without a refusal: the top-up may exist all the same.
    bool intent_lost = false;

    friend bool operator==(const TopupFacts&, const TopupFacts&) = default;
};

// Why a top-up ended as it did, as PLENKO_REASON carries it.
namespace topup_reason {
inline constexpr std::string_view kCancel = "cancel";                 // a cancel from the screen
inline constexpr std::string_view kIdleTimeout = "idle_timeout";      // no choice in time
inline constexpr std::string_view kDisconnected = "disconnected";     // the window is gone
inline constexpr std::string_view kIntentRefused = "intent_refused";  // the backend said no
// The intent's answer never came: it may exist, and the terminal may take the payment.
inline constexpr std::string_view kIntentUnanswered = "intent_unanswered";
// The intent's answer was lost and the service does not know the key: it was never made.
inline constexpr std::string_view kIntentNotMade = "intent_not_made";
inline constexpr std::string_view kPaymentFailed = "payment_failed";  // the backend's "failed"
inline constexpr std::string_view kStatusRefused = "status_refused";
inline constexpr std::string_view kPollTimeout = "poll_timeout";
inline constexpr std::string_view kStopped = "stopped";  // the kiosk was told to stop meanwhile
}  // namespace topup_reason

// The journal-only record of the top-up's end, for example
//   top-up failed (payment_failed): card 04A1B2C3, 10.00, key 0b6f...
// with PLENKO_EVENT=topup, PLENKO_OUTCOME (the end state), PLENKO_REASON (none for a success),
// PLENKO_UID, PLENKO_AMOUNT and PLENKO_UUID as far as known, and the phases' durations. When
// the intent's answer was lost, the message ends in "; intent answer lost" and PLENKO_INTENT is
// "lost". An unconfirmed top-up is a warning: the customer may have paid without the kiosk
// knowing.
[[nodiscard]] LogRecord topup_record(const TopupFacts& facts, TopupEnd end, std::string_view reason = {});

}  // namespace plenko
