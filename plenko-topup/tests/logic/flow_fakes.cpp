/*
 * Provides the fakes that tests of the kiosk's flow run it against: a log, a user interface, card
 * readers and clocks that write what happens to them into a Journal. A test waits for an entry to
 * appear there, then gives the next input through the reader's script, ManualClock::send or
 * expire_wait. ManualClock keeps a time of its own that moves on when pause is called or a wait
 * expires, so long deadlines pass without delay. The stop calls make the fakes return failures,
 * which lets a blocked flow come to its end.
 */
#include "plenko-topup/tests/logic/flow_fakes.hpp"

#include <algorithm>

namespace plenko::flow_fakes {

namespace {

// The spellings become part of journal entries, and the Journal's waits compare entries whole, so
// a changed name is no longer found.
std::string name(ResultKind kind) {
    switch (kind) {
        case ResultKind::Success: return "Success";
        case ResultKind::Failed: return "Failed";
        case ResultKind::Unconfirmed: return "Unconfirmed";
        case ResultKind::Error: return "Error";
    }
    return "?";
}

std::string name(Screen screen) {
    switch (screen) {
        case Screen::Idle: return "Idle";
        case Screen::Amount: return "Amount";
        case Screen::Waiting: return "Waiting";
        case Screen::Result: return "Result";
    }
    return "?";
}

}  // namespace

std::string describe(FlowClock::Duration length) {
    using namespace std::chrono;
    if (length == FlowClock::Duration::max()) {
        return "for ever";
    }
    // Whole seconds are written as such, so 60000 ms gives "60s" and 1500 ms gives "1500ms".
    // Fractions of a millisecond are cut off.
    if (length % seconds(1) == FlowClock::Duration::zero()) {
        return std::to_string(duration_cast<seconds>(length).count()) + "s";
    }
    return std::to_string(duration_cast<milliseconds>(length).count()) + "ms";
}

std::string describe(const std::expected<AmountMessage, TakeUntilFailure>& taken) {
    if (taken) {
        return *taken ? "amount " + std::to_string(**taken) : "cancel";
    }
    switch (taken.error()) {
        case TakeUntilFailure::TimedOut: return "timed out";
        case TakeUntilFailure::Disconnected: return "disconnected";
    }
    return "?";
}

void JournalLog::write(const LogRecord& record) noexcept {
    if (record.channel() == Channel::StandardError) {
        // An exception leaving this noexcept function would end the whole process.
        try {
            journal_.add("log: " + record.message());
        } catch (...) {
            // out of memory: the test fails on the missing entry
        }
    }
    all_.write(record);
}

void Journal::add(std::string entry) {
    {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    added_.notify_all();
}

std::vector<std::string> Journal::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

// Counts over the whole journal, so entries made before the call satisfy it too. Returns false
// once kGenerousWait has passed.
bool Journal::wait_for(std::string_view entry, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, kGenerousWait, [&] {
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry)) >= count;
    });
}

bool Journal::wait_for_after(std::string_view after, std::string_view entry, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, kGenerousWait, [&] {
        // Searches from the end, so only entries after the latest match count: for A, B, A, B with
        // after = A and entry = B the count is 1. A new match while waiting starts the count
        // again.
        const auto last = std::find(entries_.rbegin(), entries_.rend(), after);
        return last != entries_.rend() &&
               static_cast<std::size_t>(std::count(entries_.rbegin(), last, entry)) >= count;
    });
}

void RecordingUi::record(std::string entry) {
    // Recorded before the hook runs, so the hook already finds the entry, and with no journal lock
    // held it may use the journal itself.
    journal_.add(entry);
    if (after_) {
        after_(entry);
    }
}

void RecordingUi::show_idle() {
    record("show_idle");
}
void RecordingUi::show_unknown_card() {
    record("show_unknown_card");
}
void RecordingUi::show_balance(const std::string& name, const std::string& balance) {
    record("show_balance(" + name + ", " + balance + ")");
}
void RecordingUi::show_result(ResultKind kind, const std::string& text) {
    record("show_result(" + name(kind) + ", " + text + ")");
}
void RecordingUi::set_screen(Screen screen) {
    record("set_screen(" + name(screen) + ")");
}

void ScriptedReader::Script::add(std::vector<ReaderStep> more) {
    {
        const std::lock_guard lock(mutex);
        steps.insert(steps.end(), more.begin(), more.end());
    }
    changed.notify_all();
}

void ScriptedReader::Script::stop() {
    {
        const std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

Result<std::optional<Uid>> ScriptedReader::read_uid() {
    std::unique_lock lock(script_.mutex);
    if (script_.steps.empty() && !script_.stopped) {
        // Written while the script's mutex is held. A test that sees the entry and calls add()
        // gets the mutex only once the wait has released it, so the wake-up cannot be lost.
        script_.journal.add("reader waiting");
        script_.changed.wait(lock, [&] { return !script_.steps.empty() || script_.stopped; });
    }
    // Steps still queued at a stop are handed out first; only then does each read fail.
    if (script_.steps.empty()) {
        return std::unexpected(PlenkoError::transport("test stopped"));
    }
    ReaderStep step = std::move(script_.steps.front());
    script_.steps.pop_front();
    switch (step.kind) {
        case ReaderStep::Kind::Card: return std::optional<Uid>(std::move(step.text));
        case ReaderStep::Kind::NoCard: return std::optional<Uid>();
        case ReaderStep::Kind::Failure: return std::unexpected(PlenkoError::transport(std::move(step.text)));
    }
    return std::optional<Uid>();
}

Result<std::optional<Uid>> JournaledReader::read_uid() {
    // Looked at only before a read, so a read already under way still finishes and is recorded.
    if (stopping_) {
        return std::unexpected(PlenkoError::transport("test stopped"));
    }
    auto read = inner_->read_uid();
    if (!read) {
        journal_.add("card read failed");
    } else {
        journal_.add("card read: " + read->value_or("none"));
    }
    return read;
}

FlowClock::TimePoint ManualClock::now() {
    const std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::pause(Duration length) {
    journal_.add("pause " + describe(length));
    const std::lock_guard lock(mutex_);
    // Compares with the room left before adding, because now_ + length could overflow; a pause of
    // Duration::max() ends at TimePoint::max().
    now_ = length > TimePoint::max() - now_ ? TimePoint::max() : now_ + length;
}

std::expected<AmountMessage, TakeUntilFailure> ManualClock::take_until(AmountReceiver& amounts,
                                                                       std::optional<TimePoint> deadline) {
    std::unique_lock lock(mutex_);
    journal_.add(deadline ? "wait " + describe(*deadline - now_) : "wait for ever");
    // Forgets an expiry requested before this wait, so a test must see the wait entry before it
    // calls expire_wait(). The mutex is held from that entry until the wait below, so the request
    // then takes effect.
    expire_ = false;
    const auto ended = [&](std::expected<AmountMessage, TakeUntilFailure> result) {
        journal_.add("-> " + describe(result));
        return result;
    };
    // Every wake-up checks everything again, in this order: a stop wins over a message, and a
    // queued message wins over a passed deadline.
    for (;;) {
        if (stopped_) {
            return ended(std::unexpected(TakeUntilFailure::Disconnected));
        }
        if (const auto taken = amounts.try_take()) {
            return ended(*taken);
        } else if (taken.error() == TakeNowFailure::Disconnected) {
            return ended(std::unexpected(TakeUntilFailure::Disconnected));
        }
        // An expiry counts only with a deadline; a wait for ever ends by a message, a disconnect
        // or a stop.
        if (deadline && (expire_ || now_ >= *deadline)) {
            now_ = std::max(now_, *deadline);
            return ended(std::unexpected(TakeUntilFailure::TimedOut));
        }
        poked_.wait(lock);
    }
}

void ManualClock::send(const AmountSender& sender, AmountMessage message) {
    // Queued before the mutex is taken, so the waiting side either finds the message in its check
    // or is already waiting when the notification comes. A message sent past this method would not
    // wake it.
    sender.send(message);
    const std::lock_guard lock(mutex_);
    poked_.notify_all();
}

void ManualClock::expire_wait() {
    const std::lock_guard lock(mutex_);
    expire_ = true;
    poked_.notify_all();
}

void ManualClock::stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    poked_.notify_all();
}

void ObservedSteadyClock::pause(Duration length) {
    if (!stopped_) {
        real_.pause(length);
    }
}

std::expected<AmountMessage, TakeUntilFailure> ObservedSteadyClock::take_until(
    AmountReceiver& amounts, std::optional<TimePoint> deadline) {
    // Recorded before the real wait begins; a message sent in between stays queued in the channel
    // and is still received.
    journal_.add("wait");
    auto result = real_.take_until(amounts, deadline);
    journal_.add("-> " + describe(result));
    return result;
}

}  // namespace plenko::flow_fakes
