/*
 * Runs the real top-up cycle on its own thread against a fake backend, while the reader, screen
 * and clock it is given write to one journal. Starting keeps the sending end of the amount channel
 * here and moves the context with the receiving end into the worker, which repeats cycles until
 * stopping_ is set. The worker borrows the rig's members, so the destructor joins it before they
 * go.
 */
#include "plenko-topup/tests/logic/flow_rig.hpp"

#include "testing/src/ostrum/built_client.hpp"

namespace plenko::flow_fakes {

FlowRig::FlowRig(RigOptions options)
    : options_(std::move(options)),
      ostrum_(std::make_unique<testing::FakeOstrum>(testing::FakeOstrumOptions{
          .scheme = options_.scheme, .path_prefix = {}, .device_token = kDeviceToken})) {
    if (options_.scheme == testing::Scheme::Https) {
        trust_.emplace("SSL_CERT_FILE", ostrum_->ca_file());
    }
}

FlowRig::~FlowRig() {
    stop();
}

void FlowRig::start(std::vector<ReaderStep> steps) {
    script_.add(std::move(steps));
    start_flow(std::make_unique<ScriptedReader>(script_));
}

void FlowRig::start_with_reader(std::unique_ptr<CardReader> reader) {
    start_flow(std::make_unique<JournaledReader>(std::move(reader), journal_, stopping_));
}

void FlowRig::start_flow(std::unique_ptr<CardReader> reader) {
    auto [sender, receiver] = make_amount_channel();
    {
        const std::lock_guard lock(sender_mutex_);
        sender_.emplace(std::move(sender));
    }
    FlowClock& clock = options_.clock == ClockKind::Manual ? static_cast<FlowClock&>(manual_) : steady_;
    WorkerContext context{
        std::move(receiver),
        testing::built_client(ostrum_->base_url(), kDeviceToken),
        options_.config,
        std::make_unique<RecordingUi>(journal_, ui_hook_),
        std::move(reader),
        std::make_unique<ClockRef>(clock),
        FlowReport(log_, status_, options_.metrics_file),
        payment_,
    };
    worker_ = std::thread([this, context = std::move(context)]() mutable {
        while (!stopping_) {
            flow::run_cycle(context);
        }
    });
}

void FlowRig::send(AmountMessage message) {
    const std::lock_guard lock(sender_mutex_);
    if (!sender_) {
        return;
    }
    // A wait on the manual clock sleeps on that clock's own condition variable, so the message
    // must go through the clock to wake it.
    if (options_.clock == ClockKind::Manual) {
        manual_.send(*sender_, message);
    } else {
        sender_->send(message);
    }
}

std::vector<testing::RecordedRequest> FlowRig::requests_to(testing::Endpoint endpoint) const {
    std::vector<testing::RecordedRequest> matching;
    for (auto& request : ostrum_->requests()) {
        if (request.endpoint == endpoint) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void FlowRig::stop() {
    if (!worker_.joinable()) {
        return;
    }
    // The cycle in progress ends: the reader fails, waits end, pauses pass at once.
    stopping_ = true;
    script_.stop();
    manual_.stop();
    steady_.stop();
    {
        // Dropping the sender disconnects the channel, which ends a real-clock wait. The lock must
        // be released before the join, since a UI hook on the worker may be calling send, which
        // takes the same mutex.
        const std::lock_guard lock(sender_mutex_);
        sender_.reset();
    }
    worker_.join();
}

}  // namespace plenko::flow_fakes
