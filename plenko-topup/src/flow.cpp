#include "plenko-topup/src/flow.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "plenko-core/src/log.hpp"
#include "plenko-core/src/uuid.hpp"
#include "plenko-topup/src/money.hpp"

namespace plenko {

LogSink standard_error_log() {
    return [](std::string_view line) { log_line(line); };
}

namespace flow {

namespace {

// What a payment came to, as the result screen shows it.
struct PaymentOutcome {
    ResultKind kind;
    std::string text;  // the new balance for Success, otherwise empty
};

// Polls the reader until it reports a card. After a failed read the error is logged and the
// error pause has passed; the cycle then starts over.
std::optional<Uid> wait_for_card(WorkerContext& context) {
    for (;;) {
        auto read = context.reader->read_uid();
        if (!read) {
            context.log("topup error: " + read.error().display());
            context.clock->pause(kErrorPause);
            return std::nullopt;
        }
        if (*read) {
            return std::move(**read);
        }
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

// The customer's amount, or nothing after a cancel, the idle time-out or a disconnected channel.
std::optional<std::uint64_t> wait_for_amount(WorkerContext& context) {
    const auto message = wait_for_message(context, context.config.idle_timeout_secs);
    if (!message) {
        return std::nullopt;
    }
    return *message;
}

// Polls the top-up `key` until a terminal state, a refused query or the deadline. The first
// query goes out at once and the deadline is checked only after an answer, so a terminal state
// in the last answer always wins and a slow request is never cut short.
PaymentOutcome poll_payment(WorkerContext& context, const std::string& key) {
    const auto deadline = deadline_after(context.clock->now(), context.config.poll_timeout_secs);
    const auto interval =
        whole_seconds(context.config.poll_interval_secs).value_or(FlowClock::Duration::max());
    for (;;) {
        const auto status = context.client.topup_status(key);
        if (status) {
            // The service's states are exact and case-sensitive; anything else is still pending.
            if (status->state == "succeeded") {
                return {ResultKind::Success, status->balance.value_or("")};
            }
            if (status->state == "failed") {
                return {ResultKind::Failed, ""};
            }
        } else {
            switch (status.error().kind()) {
                case ApiError::Kind::NotFound:
                case ApiError::Kind::Unprocessable:
                case ApiError::Kind::Forbidden:
                    context.log("topup_status failed: " + status.error().display());
                    return {ResultKind::Error, ""};
                case ApiError::Kind::Http:
                case ApiError::Kind::Transport:
                    // The service or the network may recover before the deadline.
                    break;
            }
        }
        if (deadline && context.clock->now() >= *deadline) {
            return {ResultKind::Unconfirmed, ""};
        }
        context.clock->pause(interval);
    }
}

// Marks a payment as in flight for as long as the flow deals with it. It starts before the
// intent is created, since an intent whose answer is lost may exist all the same.
class PaymentWatch {
public:
    PaymentWatch(PaymentInFlight& payment, const std::string& key) : payment_(payment) { payment_.begin(key); }
    PaymentWatch(const PaymentWatch&) = delete;
    PaymentWatch& operator=(const PaymentWatch&) = delete;
    ~PaymentWatch() { payment_.end(); }

private:
    PaymentInFlight& payment_;
};

PaymentOutcome pay(WorkerContext& context, const Uid& uid, std::uint64_t amount) {
    context.ui->set_screen(Screen::Waiting);
    const std::string key = new_uuid_v4();
    const PaymentWatch watch(*context.payment, key);
    const auto intent = context.client.topup_intent(key, uid, cents_to_decimal(amount));
    if (!intent) {
        context.log("topup_intent failed: " + intent.error().display());
        return {ResultKind::Error, ""};
    }
    return poll_payment(context, key);
}

// Keeps a result or the unknown-card notice on screen until any message (a tap) or the end of
// `result_screen_secs`. What ends the pause is of no further interest.
void result_pause(WorkerContext& context) {
    const auto ended = wait_for_message(context, context.config.result_screen_secs);
    (void)ended;
}

}  // namespace

void run(WorkerContext context) {
    for (;;) {
        run_cycle(context);
    }
}

void run_cycle(WorkerContext& context) {
    context.ui->show_idle();
    const auto uid = wait_for_card(context);
    if (!uid) {
        return;
    }

    const auto balance = context.client.balance(*uid);
    if (!balance) {
        if (balance.error().kind() == ApiError::Kind::NotFound) {
            context.ui->show_unknown_card();
            result_pause(context);
            return;
        }
        context.log("topup error: " + PlenkoError::api(balance.error()).display());
        context.clock->pause(kErrorPause);
        return;
    }
    context.ui->show_balance(balance->holder.value_or(""), balance->balance);

    const auto amount = wait_for_amount(context);
    if (!amount) {
        return;
    }
    const PaymentOutcome outcome = pay(context, *uid, context.config.clamp(*amount));
    context.ui->show_result(outcome.kind, outcome.text);
    result_pause(context);
}

}  // namespace flow

}  // namespace plenko
