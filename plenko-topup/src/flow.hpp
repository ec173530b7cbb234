#pragma once

// The top-up flow: the kiosk's business logic, run for ever on the worker thread. It waits for
// a card, shows its balance, waits for the customer's amount, creates a top-up intent at the
// ostrum service, polls it until the payment at the terminal has succeeded, failed or is given
// up, shows the outcome and starts again. It changes the screen only through TopupUi and learns
// the customer's choices only from the amount channel.

#include <chrono>
#include <memory>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-topup/src/amount_channel.hpp"
#include "plenko-topup/src/config.hpp"
#include "plenko-topup/src/flow_clock.hpp"
#include "plenko-topup/src/flow_report.hpp"
#include "plenko-topup/src/payment_in_flight.hpp"
#include "plenko-topup/src/ui.hpp"

namespace plenko {

// Everything the flow owns. The start-up code fills it and moves it into the worker thread.
struct WorkerContext {
    AmountReceiver amounts;
    OstrumClient client;
    TopupConfig config;
    std::unique_ptr<TopupUi> ui;
    std::unique_ptr<CardReader> reader;
    std::unique_ptr<FlowClock> clock = std::make_unique<SteadyFlowClock>();
    FlowReport report{std::make_shared<EventLog>(EventLog::for_standard_error())};
    // Shared with the main thread, which may look at it when the kiosk is told to stop.
    std::shared_ptr<PaymentInFlight> payment = std::make_shared<PaymentInFlight>();
};

namespace flow {

// The pause after a card poll that saw no card.
inline constexpr std::chrono::milliseconds kCardPollPause{150};
// The pause after a failed card read or a failed balance query.
inline constexpr std::chrono::seconds kErrorPause{1};

// The worker thread's whole body: customer cycles for ever. No failure ends it. The metrics
// file is written once at the start and then whenever a cycle changed a counter.
[[noreturn]] void run(WorkerContext context);

// One customer cycle: from the idle screen through the card, the balance, the amount and the
// payment to the end of the result pause. Returns early, ready for the next cycle, after a
// failed card read or balance query (once the error pause is over) and after a cancel.
// A cycle that changed a counter rewrites the metrics file at its end, and every cycle ends by
// dropping the cards the reader took in meanwhile.
void run_cycle(WorkerContext& context);

}  // namespace flow

}  // namespace plenko
