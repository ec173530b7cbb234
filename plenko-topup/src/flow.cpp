#include "plenko-topup/src/flow.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plenko-core/src/os/deadline.hpp"
#include "plenko-core/src/uuid.hpp"
#include "plenko-topup/src/money.hpp"

namespace plenko::flow {

namespace {

// What a payment came to: what the result screen shows, and how the top-up ended.
struct PaymentOutcome {
    ResultKind kind;
    std::string text;  // the new balance for Success, otherwise empty
    TopupEnd end;
    std::string_view reason;  // empty for a success
};

// Polls the reader until it reports a card. After a failed read the error is logged and the
// error pause has passed; the cycle then starts over.
std::optional<Uid> wait_for_card(WorkerContext& context) {
    for (;;) {
        auto read = context.reader->read_uid();
        if (!read) {
            context.report.reader_failed(read.error());
            context.clock->pause(kErrorPause);
            return std::nullopt;
        }
        // A reader waiting for its device to come back reads nothing without failing; it is
        // back only once the device is open again.
        if (context.reader->device_present()) {
            context.report.reader_worked();
        }
        if (*read) {
            return std::move(**read);
        }
        // An idle kiosk still rewrites its metrics now and then: the file's age is how a
        // monitor tells an idle kiosk from a hung one.
        context.report.publish_if_due();
        context.clock->pause(kCardPollPause);
    }
}

// Messages that arrived while nobody was waiting for one are stale: a late tile press or a
// cancel from a screen that is gone must not choose an amount or end a later wait.
void discard_queued_messages(WorkerContext& context) {
    while (context.amounts.try_take()) {
    }
}

// Waits up to `secs` (for ever when that cannot be represented) for a fresh message.
std::expected<AmountMessage, TakeUntilFailure> wait_for_message(WorkerContext& context, std::uint64_t secs) {
    discard_queued_messages(context);
    return context.clock->take_until(context.amounts, deadline_after(context.clock->now(), secs));
}

// The customer's amount, or why there is none: a cancel (a tap, or the amount screen closing
// itself), the idle time-out, or a channel whose window is gone.
std::expected<std::uint64_t, std::string_view> wait_for_amount(WorkerContext& context) {
    const auto message = wait_for_message(context, context.config.idle_timeout_secs);
    if (!message) {
        return std::unexpected(message.error() == TakeUntilFailure::TimedOut ? topup_reason::kIdleTimeout
                                                                             : topup_reason::kDisconnected);
    }
    if (!*message) {
        return std::unexpected(topup_reason::kCancel);
    }
    return **message;
}

// A refusal of a status query: the service knows the key and will not say, or does not know it.
bool is_refusal(ApiError::Kind kind) {
    switch (kind) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable:
        case ApiError::Kind::Forbidden: return true;
        case ApiError::Kind::Http:
        case ApiError::Kind::Transport: return false;
    }
    return false;
}

// Whether a failed intent request may still have made the top-up: its answer was lost on the
// way (network, time-out, a body that does not decode) or the service failed in the middle
// (5xx). Any other answer is the service's refusal, and the top-up does not exist.
bool intent_may_exist(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable:
        case ApiError::Kind::Forbidden: return false;
        case ApiError::Kind::Http: return error.status() >= 500;
        case ApiError::Kind::Transport: return true;
    }
    return false;
}

// How a poll that reached its deadline ended: without a single answer about a top-up whose
// intent went unanswered nobody knows it exists, otherwise it is still pending.
PaymentOutcome unconfirmed(const TopupFacts& facts, bool status_answered) {
    const bool never_heard_of = facts.intent_lost && !status_answered;
    return {ResultKind::Unconfirmed, "", TopupEnd::Unconfirmed,
            never_heard_of ? topup_reason::kIntentUnanswered : topup_reason::kPollTimeout};
}

// Polls the top-up until a terminal state, a refused query or the deadline. The first query
// goes out at once and the deadline is checked only after an answer, so a terminal state in
// the last answer always wins and a slow request is never cut short.
PaymentOutcome poll_payment(WorkerContext& context, TopupFacts& facts) {
    const auto started = context.clock->now();
    const auto deadline = deadline_after(started, context.config.poll_timeout_secs);
    const auto interval =
        whole_seconds(context.config.poll_interval_secs).value_or(FlowClock::Duration::max());
    bool status_answered = false;
    for (;;) {
        const auto status = context.client.topup_status(*facts.key);
        facts.payment_time = context.clock->now() - started;
        context.report.backend(status);
        if (status && status->uuid != *facts.key) {
            // An answer about another top-up says nothing about this one, least of all that
            // this customer paid.
            context.report.foreign_status(facts, status->uuid);
        } else if (status) {
            status_answered = true;
            // The service's states are exact and case-sensitive; anything else is still pending.
            if (status->state == "succeeded") {
                return {ResultKind::Success, status->balance.value_or(""), TopupEnd::Succeeded, {}};
            }
            if (status->state == "failed") {
                return {ResultKind::Failed, "", TopupEnd::Failed, topup_reason::kPaymentFailed};
            }
        } else if (is_refusal(status.error().kind())) {
            context.report.status_failed(facts, status.error());
            if (facts.intent_lost && status.error().kind() == ApiError::Kind::NotFound) {
                // The intent never reached the service, so there is nothing to pay for.
                return {ResultKind::Error, "", TopupEnd::Failed, topup_reason::kIntentNotMade};
            }
            // Whether the customer paid is for the backend to tell now, not the kiosk.
            return {ResultKind::Error, "", TopupEnd::Unconfirmed, topup_reason::kStatusRefused};
        }
        // Otherwise the service or the network may recover before the deadline.
        if (deadline && context.clock->now() >= *deadline) {
            return unconfirmed(facts, status_answered);
        }
        context.clock->pause(interval);
    }
}

// Marks a payment as in flight for as long as the flow deals with it. It starts before the
// intent is created, since an intent whose answer is lost may exist all the same.
class PaymentWatch {
public:
    PaymentWatch(PaymentInFlight& payment, const TopupFacts& facts) : payment_(payment) {
        payment_.begin(facts);
    }
    PaymentWatch(const PaymentWatch&) = delete;
    PaymentWatch& operator=(const PaymentWatch&) = delete;
    ~PaymentWatch() { payment_.end(); }

private:
    PaymentInFlight& payment_;
};

PaymentOutcome pay(WorkerContext& context, TopupFacts& facts) {
    context.ui->set_screen(Screen::Waiting);
    facts.key = new_uuid_v4();
    const PaymentWatch watch(*context.payment, facts);
    const auto asked = context.clock->now();
    const auto intent = context.client.topup_intent(*facts.key, facts.uid, cents_to_decimal(*facts.amount));
    facts.intent_time = context.clock->now() - asked;
    context.report.backend(intent);
    if (!intent) {
        context.report.intent_failed(facts, intent.error());
        if (!intent_may_exist(intent.error())) {
            return {ResultKind::Error, "", TopupEnd::Failed, topup_reason::kIntentRefused};
        }
        // The customer has seen the waiting screen and may be paying at the terminal already;
        // asking about the key tells whether the top-up exists, and a second intent would
        // charge twice.
        facts.intent_lost = true;
    }
    return poll_payment(context, facts);
}

// Keeps a result or the unknown-card notice on screen until any message (a tap) or the end of
// `result_screen_secs`. What ends the pause is of no further interest.
void result_pause(WorkerContext& context) {
    const auto ended = wait_for_message(context, context.config.result_screen_secs);
    (void)ended;
}

void serve_customer(WorkerContext& context) {
    context.ui->show_idle();
    const auto uid = wait_for_card(context);
    if (!uid) {
        return;
    }

    const auto asked = context.clock->now();
    const auto balance = context.client.balance(*uid);
    const auto balance_time = context.clock->now() - asked;
    context.report.backend(balance);
    if (!balance) {
        if (balance.error().kind() == ApiError::Kind::NotFound) {
            context.ui->show_unknown_card();
            result_pause(context);
            return;
        }
        context.report.balance_failed(*uid, balance.error(), balance_time);
        context.clock->pause(kErrorPause);
        return;
    }
    context.ui->show_balance(balance->holder.value_or(""), balance->balance);

    TopupFacts facts;
    facts.uid = *uid;
    facts.balance_time = balance_time;
    const auto shown = context.clock->now();
    const auto amount = wait_for_amount(context);
    facts.choice_time = context.clock->now() - shown;
    if (!amount) {
        context.report.topup_ended(facts, TopupEnd::Cancelled, amount.error());
        return;
    }
    facts.amount = context.config.clamp(*amount);
    const PaymentOutcome outcome = pay(context, facts);
    context.ui->show_result(outcome.kind, outcome.text);
    context.report.topup_ended(facts, outcome.end, outcome.reason);
    result_pause(context);
}

}  // namespace

void run(WorkerContext context) {
    context.report.publish_metrics();
    for (;;) {
        run_cycle(context);
    }
}

void run_cycle(WorkerContext& context) {
    serve_customer(context);
    // A card shown while this cycle's customer was served (on the amount screen, during the
    // payment, on the result screen) may belong to someone who has left since: the next card
    // wait takes only a card shown while it waits.
    context.reader->discard_pending();
    context.report.publish_if_due();
}

}  // namespace plenko::flow
