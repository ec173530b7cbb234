#pragma once

// Runs the top-up flow on its own thread against the fake ostrum service on loopback, a
// scripted card reader, a recording UI and (by default) the manual clock, and plays the
// customer through the amount channel. Cycles run until the test ends; a test waits for the
// journal to show that the flow is back at the card reader before it compares what happened.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-topup/src/flow.hpp"
#include "plenko-topup/tests/logic/flow_fakes.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::flow_fakes {

inline const std::string kDeviceToken = "kiosk-token";

// Tiles of 5 and 10 euros, custom amounts from 1 to 50 euros, a poll every 2 s for 10 s, 30 s
// to choose and 8 s on the result screen.
inline TopupConfig test_config() {
    return TopupConfig{{500, 1000}, 100, 5000, 2, 10, 30, 8};
}

enum class ClockKind { Manual, Steady };

struct RigOptions {
    TopupConfig config = test_config();
    testing::Scheme scheme = testing::Scheme::Http;
    ClockKind clock = ClockKind::Manual;
    std::optional<std::filesystem::path> metrics_file;
};

class FlowRig {
public:
    explicit FlowRig(RigOptions options = {});
    ~FlowRig();
    FlowRig(const FlowRig&) = delete;
    FlowRig& operator=(const FlowRig&) = delete;

    // Runs `after` after every UI call, on the flow's thread. Set it before start().
    void on_ui(RecordingUi::After after) { ui_hook_ = std::move(after); }
    // Queues the reader's first answers and starts the flow.
    void start(std::vector<ReaderStep> steps);
    // Starts the flow on a real reader instead of the scripted one; see JournaledReader.
    void start_with_reader(std::unique_ptr<CardReader> reader);
    // More answers for a reader that is waiting.
    void add_reader_steps(std::vector<ReaderStep> steps) { script_.add(std::move(steps)); }
    // What a screen does when the customer taps a tile, confirms the keypad or cancels.
    void send(AmountMessage message);
    // Lets the flow's current wait with a deadline run out (manual clock only).
    void expire_wait() { manual_.expire_wait(); }

    [[nodiscard]] bool wait_for(std::string_view entry, std::size_t count = 1) const {
        return journal_.wait_for(entry, count);
    }
    [[nodiscard]] bool wait_for_after(std::string_view after, std::string_view entry,
                                      std::size_t count = 1) const {
        return journal_.wait_for_after(after, entry, count);
    }
    [[nodiscard]] std::vector<std::string> entries() const { return journal_.entries(); }
    [[nodiscard]] testing::FakeOstrum& ostrum() { return *ostrum_; }
    // Every record the flow logged, journal-only ones included.
    [[nodiscard]] std::vector<LogRecord> records() const { return log_->records(); }
    // The status line as the UI thread would read it.
    [[nodiscard]] std::string status_line() const { return status_->line(); }
    // The payment the flow is waiting for, as the kiosk's main thread sees it.
    [[nodiscard]] const PaymentInFlight& payment() const { return *payment_; }
    // The requests to `endpoint` the service has seen so far, in order.
    [[nodiscard]] std::vector<testing::RecordedRequest> requests_to(testing::Endpoint endpoint) const;

private:
    void start_flow(std::unique_ptr<CardReader> reader);
    void stop();

    RigOptions options_;
    Journal journal_;
    std::shared_ptr<JournalLog> log_ = std::make_shared<JournalLog>(journal_);
    std::shared_ptr<StatusBoard> status_ = std::make_shared<StatusBoard>();
    ScriptedReader::Script script_{journal_};
    ManualClock manual_{journal_};
    ObservedSteadyClock steady_{journal_};
    std::unique_ptr<testing::FakeOstrum> ostrum_;
    std::optional<testing::ScopedEnvVar> trust_;
    RecordingUi::After ui_hook_;
    std::shared_ptr<PaymentInFlight> payment_ = std::make_shared<PaymentInFlight>();
    std::mutex sender_mutex_;
    std::optional<AmountSender> sender_;
    std::atomic<bool> stopping_ = false;
    std::thread worker_;
};

}  // namespace plenko::flow_fakes
