#include "plenko-mdb/src/session.hpp"

#include <algorithm>

#include "plenko-core/src/money.hpp"
#include "plenko-core/src/os/deadline.hpp"
#include "plenko-core/src/os/sliced_wait.hpp"
#include "plenko-core/src/try.hpp"
#include "plenko-core/src/uuid.hpp"

namespace plenko {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the machine are cut into slices of at most this length, between which the session
// tells its watcher that it is alive. Without a deadline this also keeps a serial line (whose
// reads always time out eventually) waiting instead of ending the session.
constexpr std::chrono::milliseconds kWaitSlice{5000};

constexpr std::chrono::milliseconds kCommitPauseStep{200};
// The pauses grow with each attempt but no longer than this, and the session's retries end
// after the commit budget; a commit still failing then is left owed to the retries between
// cycles, so that a large commit_max_retries never keeps the machine from serving customers.
constexpr std::chrono::milliseconds kLongestCommitPause{5000};
constexpr std::chrono::seconds kCommitBudget{60};

// Whether the backend answered a reservation and refused it: nothing is held, and a release
// would be refused as well. Anything else (no answer, a lost answer, a time-out, a server error)
// leaves it unknown whether the price is held.
bool is_definite_refusal(const ApiError& error) noexcept {
    return !is_outage(classify_failure(error));
}

// The machine's failure report, as the board spells it, for the log.
std::string machine_failure_code(MdbEvent::Kind kind) {
    switch (kind) {
        case MdbEvent::Kind::ErrVend1: return "ERR,VEND 1";
        case MdbEvent::Kind::ErrVend3: return "ERR,VEND 3";
        case MdbEvent::Kind::ErrVend5: return "ERR,VEND 5";
        default: return {};
    }
}

// The read time-out for the rest of a wait, rounded up so that it is never zero.
std::chrono::milliseconds remaining_timeout(Clock::time_point deadline, Clock::time_point now) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

std::string_view outcome_name(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::Committed: return "Committed";
        case Outcome::Denied: return "Denied";
        case Outcome::Released: return "Released";
        case Outcome::NoCard: return "NoCard";
        case Outcome::SessionTimeout: return "SessionTimeout";
        case Outcome::Stopped: return "Stopped";
    }
    return "Unknown";
}

Session::Session(CardReader& reader, MdbDevice& board, OstrumClient& client, MdbConfig settings,
                 const StopSignals& stop, OwedSettlements& owed, Heartbeat heartbeat)
    : reader_(reader),
      device_(board),
      client_(client),
      settings_(settings),
      stop_(stop),
      owed_(owed),
      heartbeat_(std::move(heartbeat)) {}

void Session::alive() const {
    if (heartbeat_) {
        heartbeat_();
    }
}

bool Session::pause(std::chrono::milliseconds length) const {
    const auto stop_in_slice = [this](std::chrono::milliseconds slice) { return stop_.wait_for(slice); };
    return wait_in_slices(
               length, kWaitSlice, [this] { alive(); }, stop_in_slice) ||
           stop_.requested();
}

template <class T>
ApiResult<T> Session::noted(ApiResult<T> answer) {
    CycleReport::BackendAnswer noted_answer{std::nullopt, Clock::now()};
    if (!answer) {
        noted_answer.error = answer.error();
    }
    report_.backend.push_back(std::move(noted_answer));
    return answer;
}

Session::Deadline Session::deadline_from_now() const {
    return deadline_after(Clock::now(), settings_.session_timeout_secs);
}

Result<Session::Waited> Session::next_event_before(const Deadline& deadline, StopWatch watch) {
    while (true) {
        alive();
        std::chrono::milliseconds timeout = kWaitSlice;
        if (deadline) {
            const Clock::time_point now = Clock::now();
            if (now >= *deadline) {
                return Waited{WaitEnd::Expired, {}};
            }
            timeout = std::min(timeout, remaining_timeout(*deadline, now));
        }
        if (watch == StopWatch::On) {
            const auto woken = device_.wait_for_input(stop_.fd(), timeout);
            if (woken == MdbDevice::Wake::Other) {
                return Waited{WaitEnd::Stopped, {}};
            }
            if (woken == MdbDevice::Wake::TimedOut) {
                continue;
            }
        }
        device_.set_read_timeout(timeout);
        auto event = device_.next_event();
        if (event) {
            return Waited{WaitEnd::Event, std::move(*event)};
        }
        if (event.error().kind() != PlenkoError::Kind::Timeout && device_.link_lost()) {
            return std::unexpected(event.error());
        }
        // A read time-out normally means the slice or the deadline has passed, which the next
        // round sees. A link that cannot wait as long as asked (a serial port waits at most about 24 days
        // per read) times out early, and the wait simply goes on. Any other failure on a link
        // that is still there was a garbled or over-long line: it told us nothing, like an
        // unknown line, and the session that waits for the machine must not end over it.
    }
}

Result<Outcome> Session::run_cycle() {
    report_ = CycleReport{};
    const Clock::time_point started = Clock::now();
    auto ended = cycle();
    report_.total = Clock::now() - started;
    return ended;
}

Result<Outcome> Session::cycle() {
    PLENKO_TRY_VOID(device_.send(Command::enable()));

    alive();
    const Clock::time_point reading = Clock::now();
    auto read = reader_.read_uid();
    report_.took(CyclePhase::Card, reading);
    // Nothing has been offered yet, so a stop needs no word to the board.
    if (stop_.requested()) {
        return Outcome::Stopped;
    }
    PLENKO_TRY(uid, std::move(read));
    if (!uid) {
        return Outcome::NoCard;
    }
    report_.uid = *uid;
    auto served = wait_for_selection(*uid);
    // A card held to the reader while funds were offered or a vend ran must not start the next
    // session: its holder may have walked away. An unknown card offered nothing.
    if (!served || *served != Outcome::NoCard) {
        reader_.discard_pending();
    }
    return served;
}

Result<Outcome> Session::wait_for_selection(const std::string& uid) {
    alive();
    const Clock::time_point asking = Clock::now();
    auto balance = noted(client_.balance(uid));
    report_.took(CyclePhase::Balance, asking);
    if (!balance) {
        if (balance.error().kind() == ApiError::Kind::NotFound) {
            report_.reason = "card unknown to the backend";
            PLENKO_TRY_VOID(device_.send(Command::display("Unbekannte Karte")));
            return Outcome::NoCard;
        }
        return std::unexpected(PlenkoError::api(balance.error()));
    }

    PLENKO_TRY(funds,
               decimal_to_machine_units(balance->balance, settings_.scale_factor, settings_.decimal_places));
    if (stop_.requested()) {
        return Outcome::Stopped;
    }
    // Whatever the board said before this offer belongs to an earlier session: a selection
    // that arrived after its session timed out must not be charged to this card.
    device_.discard_unread();
    PLENKO_TRY_VOID(device_.send(Command::start(funds)));

    const Clock::time_point offered = Clock::now();
    const Deadline deadline = deadline_from_now();
    while (true) {
        PLENKO_TRY(waited, next_event_before(deadline, StopWatch::On));
        const bool stopped = waited.end == WaitEnd::Stopped;
        const bool expired = waited.end == WaitEnd::Expired;
        if (stopped || expired || waited.event.kind == MdbEvent::Kind::ErrVend5) {
            report_.took(CyclePhase::Selection, offered);
            if (!stopped) {
                report_.reason =
                    expired ? "no selection in time" : "the machine ended the session (ERR,VEND 5)";
            }
            PLENKO_TRY_VOID(device_.send(Command::stop()));
            return stopped ? Outcome::Stopped : Outcome::SessionTimeout;
        }
        if (waited.event.kind == MdbEvent::Kind::VendRequest) {
            report_.took(CyclePhase::Selection, offered);
            return vend(uid, waited.event);
        }
        // Status lines, stray results and unknown lines do not end the wait.
    }
}

Result<Outcome> Session::vend(const std::string& uid, const MdbEvent& request) {
    const std::string uuid = new_uuid_v4();
    const std::string amount =
        machine_units_to_decimal(request.amount_units, settings_.scale_factor, settings_.decimal_places);
    report_.item = request.item_number;
    report_.amount = amount;
    report_.uuid = uuid;

    alive();
    const Clock::time_point reserving = Clock::now();
    auto reserved = noted(client_.reserve(uuid, uid, amount, request.item_number));
    report_.took(CyclePhase::Reserve, reserving);
    if (!reserved) {
        return deny(uuid, reserved.error());
    }
    PLENKO_TRY_VOID(device_.send(Command::approve_vend(request.amount_units)));

    // From here on the vend is carried through even when a stop was asked for: the customer
    // may have paid for what the machine is about to dispense.
    const Clock::time_point approved = Clock::now();
    const Deadline deadline = deadline_from_now();
    while (true) {
        // When the link fails the reservation stays open at the backend, as the machine's
        // report is unknown.
        PLENKO_TRY(waited, next_event_before(deadline, StopWatch::Off));
        if (waited.end == WaitEnd::Expired) {
            report_.took(CyclePhase::Dispense, approved);
            report_.reason = "no report from the machine in time";
            return release(uuid);
        }
        switch (waited.event.kind) {
            case MdbEvent::Kind::VendSuccess:
                report_.took(CyclePhase::Dispense, approved);
                return commit_with_retries(uuid);
            case MdbEvent::Kind::ErrVend1:
            case MdbEvent::Kind::ErrVend3:
            case MdbEvent::Kind::ErrVend5:
                report_.took(CyclePhase::Dispense, approved);
                report_.reason = machine_failure_code(waited.event.kind);
                return release(uuid);
            case MdbEvent::Kind::StatusEnabled:
            case MdbEvent::Kind::StatusIdle:
            case MdbEvent::Kind::StatusDisabled:
            case MdbEvent::Kind::StatusInactive:
            case MdbEvent::Kind::VendRequest:
            case MdbEvent::Kind::Sale:
            case MdbEvent::Kind::SetOk:
            case MdbEvent::Kind::Unknown: break;
        }
    }
}

Result<Outcome> Session::deny(const std::string& uuid, const ApiError& reserve_failure) {
    report_.reason = denial_reason(reserve_failure);
    auto denied = device_.send(Command::deny_vend());
    if (denied) {
        denied = device_.send(Command::stop());
    }
    // Without a definite refusal the price may be held all the same (the answer may have been
    // lost on its way back), so the reservation is released. Releasing one that was never made
    // is refused by the backend and harmless.
    if (!is_definite_refusal(reserve_failure)) {
        owe(uuid, SettlementKind::Release);
        alive();
        const Clock::time_point releasing = Clock::now();
        auto released = noted(client_.release(uuid));
        report_.took(CyclePhase::Settle, releasing);
        settle_ended(uuid, SettlementKind::Release, released);
    }
    if (!denied) {
        return std::unexpected(denied.error());
    }
    return Outcome::Denied;
}

Result<Outcome> Session::commit_with_retries(const std::string& uuid) {
    // Owed from the machine's report on: a process that dies during the retries loses nothing.
    owe(uuid, SettlementKind::Commit);
    std::uint64_t attempt = 1;
    std::uint32_t retries_left = settings_.commit_max_retries;
    alive();
    const Clock::time_point committing = Clock::now();
    auto committed = noted(client_.commit(uuid));
    while (!committed && retries_left > 0) {
        // Repeating a commit with the same UUID is safe; the pause grows with each attempt.
        const auto pause_length = std::min<std::chrono::milliseconds>(
            kCommitPauseStep * std::min<std::uint64_t>(attempt, kLongestCommitPause / kCommitPauseStep),
            kLongestCommitPause);
        if (Clock::now() + pause_length - committing >= kCommitBudget || pause(pause_length)) {
            break;
        }
        ++attempt;
        --retries_left;
        committed = noted(client_.commit(uuid));
    }
    report_.took(CyclePhase::Settle, committing);
    const auto stopped = device_.send(Command::stop());
    settle_ended(uuid, SettlementKind::Commit, committed);
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    if (!committed) {
        return std::unexpected(PlenkoError::api(committed.error()));
    }
    return Outcome::Committed;
}

Result<Outcome> Session::release(const std::string& uuid) {
    // The machine did not dispense. The release's answer does not change the outcome.
    owe(uuid, SettlementKind::Release);
    alive();
    const Clock::time_point releasing = Clock::now();
    const auto released = noted(client_.release(uuid));
    report_.took(CyclePhase::Settle, releasing);
    const auto stopped = device_.send(Command::stop());
    settle_ended(uuid, SettlementKind::Release, released);
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    return Outcome::Released;
}

void Session::owe(const std::string& uuid, SettlementKind settlement) {
    // A store that fails still leaves the settlement owed while the process lives.
    auto kept = owed_.owe(PendingSettlement{.uuid = uuid,
                                            .kind = settlement,
                                            .item = report_.item.value_or(""),
                                            .amount = report_.amount.value_or("")});
    if (!kept) {
        report_.keep_failure = kept.error();
    }
}

void Session::settle_ended(const std::string& uuid, SettlementKind settlement,
                           const ApiResult<Vend>& answer) {
    if (!answer && leaves_settlement_open(answer.error())) {
        report_.kept = settlement;
        owed_.still_owed(uuid, answer.error());
        return;
    }
    if (auto forgotten = owed_.settled(uuid); !forgotten) {
        report_.keep_failure = forgotten.error();
    }
}

}  // namespace plenko
