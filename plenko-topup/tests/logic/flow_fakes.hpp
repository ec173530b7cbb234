#pragma once

// Test doubles for driving the top-up flow: one journal that records, in order, what the flow
// showed, logged, paused and waited for; a log that keeps every record besides; a recording
// TopupUi; a card reader that follows a script and then blocks; and a manual clock whose pauses
// pass at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-topup/src/flow_clock.hpp"
#include "plenko-topup/src/ui.hpp"
#include "testing/src/journal/recording_sink.hpp"

namespace plenko::flow_fakes {

// Long enough never to be reached when the flow works, short enough to end a broken test.
inline constexpr std::chrono::seconds kGenerousWait{30};

// Everything the flow did, one entry per event, in the order it happened.
class Journal {
public:
    void add(std::string entry);
    [[nodiscard]] std::vector<std::string> entries() const;
    // Waits until `entry` has been recorded `count` times; false after kGenerousWait.
    [[nodiscard]] bool wait_for(std::string_view entry, std::size_t count = 1) const;
    // Waits until `entry` has been recorded `count` times after the last `after`; false after
    // kGenerousWait.
    [[nodiscard]] bool wait_for_after(std::string_view after, std::string_view entry,
                                      std::size_t count = 1) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> entries_;
};

// Adds each standard-error line to the journal as "log: <line>", where it falls among the other
// entries, and keeps every record, the journal's own included, with its fields.
class JournalLog final : public LogSink {
public:
    explicit JournalLog(Journal& journal) : journal_(journal) {}

    void write(const LogRecord& record) noexcept override;
    [[nodiscard]] std::vector<LogRecord> records() const { return all_.records(); }

private:
    Journal& journal_;
    testing::RecordingSink all_;
};

// Records every call as "show_idle", "show_balance(<name>, <balance>)", "set_screen(Waiting)",
// ... and then runs `after` with the entry, on the flow's thread: that is how a test plays a
// customer who taps while the flow is busy.
class RecordingUi final : public TopupUi {
public:
    using After = std::function<void(const std::string& entry)>;

    explicit RecordingUi(Journal& journal, After after = {}) : journal_(journal), after_(std::move(after)) {}

    void show_idle() override;
    void show_unknown_card() override;
    void show_balance(const std::string& name, const std::string& balance) override;
    void show_result(ResultKind kind, const std::string& text) override;
    void set_screen(Screen screen) override;

private:
    void record(std::string entry);

    Journal& journal_;
    After after_;
};

// One answer of the scripted reader: a UID, no card, or a failure.
struct ReaderStep {
    enum class Kind { Card, NoCard, Failure };
    Kind kind;
    std::string text;  // the UID, or the failure's transport text

    static ReaderStep card(std::string uid) { return {Kind::Card, std::move(uid)}; }
    static ReaderStep no_card() { return {Kind::NoCard, {}}; }
    static ReaderStep failure(std::string text) { return {Kind::Failure, std::move(text)}; }
};

// Answers with its script, then records "reader waiting" and blocks until more steps arrive or
// the test stops, after which every read fails so that the current cycle ends.
class ScriptedReader final : public CardReader {
public:
    struct Script {
        explicit Script(Journal& journal_to_use) : journal(journal_to_use) {}

        Journal& journal;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<ReaderStep> steps;
        bool stopped = false;

        void add(std::vector<ReaderStep> more);
        void stop();
    };

    explicit ScriptedReader(Script& script) : script_(script) {}
    [[nodiscard]] Result<std::optional<Uid>> read_uid() override;
    // The script stands for cards yet to be shown, so nothing in it is stale.
    void discard_pending() override {}

private:
    Script& script_;
};

// A real reader (a serial reader on a pseudo-terminal) lent to the flow: each poll records
// "card read: none", "card read: <uid>" or "card read failed", and once the test stops every
// poll fails without touching the device, so that the current cycle ends.
class JournaledReader final : public CardReader {
public:
    JournaledReader(std::unique_ptr<CardReader> inner, Journal& journal, const std::atomic<bool>& stopping)
        : inner_(std::move(inner)), journal_(journal), stopping_(stopping) {}

    [[nodiscard]] Result<std::optional<Uid>> read_uid() override;
    [[nodiscard]] bool device_present() const noexcept override { return inner_->device_present(); }
    void discard_pending() override { inner_->discard_pending(); }

private:
    std::unique_ptr<CardReader> inner_;
    Journal& journal_;
    const std::atomic<bool>& stopping_;
};

// Virtual time. A pause records "pause <length>" and moves the time on at once. A wait records
// "wait <length>" (or "wait for ever") and ends with a queued message, at once with a time-out
// when its deadline has already come, or when the test expires it or stops; then it records
// how it ended: "-> amount 1500", "-> cancel", "-> timed out" or "-> disconnected".
class ManualClock final : public FlowClock {
public:
    explicit ManualClock(Journal& journal) : journal_(journal) {}

    [[nodiscard]] TimePoint now() override;
    void pause(Duration length) override;
    [[nodiscard]] std::expected<AmountMessage, TakeUntilFailure> take_until(
        AmountReceiver& amounts, std::optional<TimePoint> deadline) override;

    // Sends through `sender` and wakes a waiting flow to look at the channel.
    void send(const AmountSender& sender, AmountMessage message);
    // Lets the current wait with a deadline reach it.
    void expire_wait();
    // Ends every wait, now and later: the channel counts as disconnected.
    void stop();

private:
    Journal& journal_;
    std::mutex mutex_;
    std::condition_variable poked_;
    TimePoint now_ = TimePoint{} + std::chrono::hours(1);
    bool expire_ = false;
    bool stopped_ = false;
};

// Lends a clock the test keeps to a flow that wants to own one.
class ClockRef final : public FlowClock {
public:
    explicit ClockRef(FlowClock& target) : target_(target) {}
    [[nodiscard]] TimePoint now() override { return target_.now(); }
    void pause(Duration length) override { target_.pause(length); }
    [[nodiscard]] std::expected<AmountMessage, TakeUntilFailure> take_until(
        AmountReceiver& amounts, std::optional<TimePoint> deadline) override {
        return target_.take_until(amounts, deadline);
    }

private:
    FlowClock& target_;
};

// The real clock, recording "wait" before each wait on the channel and "-> ..." after it, so
// that a test knows when a message it sends can no longer be discarded as stale.
class ObservedSteadyClock final : public FlowClock {
public:
    explicit ObservedSteadyClock(Journal& journal) : journal_(journal) {}
    [[nodiscard]] TimePoint now() override { return real_.now(); }
    void pause(Duration length) override;
    [[nodiscard]] std::expected<AmountMessage, TakeUntilFailure> take_until(
        AmountReceiver& amounts, std::optional<TimePoint> deadline) override;

    // From now on pauses pass at once, so that a stopping test does not sit out an error pause.
    void stop() { stopped_ = true; }

private:
    Journal& journal_;
    SteadyFlowClock real_;
    std::atomic<bool> stopped_ = false;
};

// "150ms", "5s" or "for ever" (Duration::max()).
[[nodiscard]] std::string describe(FlowClock::Duration length);
// "amount 1500", "cancel", "timed out" or "disconnected".
[[nodiscard]] std::string describe(const std::expected<AmountMessage, TakeUntilFailure>& taken);

}  // namespace plenko::flow_fakes
