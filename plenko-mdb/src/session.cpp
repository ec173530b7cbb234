#include "plenko-mdb/src/session.hpp"

#include <thread>

#include "plenko-core/src/money.hpp"
#include "plenko-core/src/try.hpp"
#include "plenko-core/src/uuid.hpp"

namespace plenko {

namespace {

using Clock = std::chrono::steady_clock;

// Without a deadline the link is still read in bounded slices, so that a serial line (whose
// reads always time out eventually) keeps waiting instead of ending the session.
constexpr std::chrono::milliseconds kUnboundedSlice = std::chrono::hours(1);

constexpr std::chrono::milliseconds kCommitPauseStep{200};

// Whether the backend answered a reservation and refused it (a 4xx status): nothing is held,
// and a release would be refused as well. Anything else (no answer, a lost answer, a time-out,
// a server error) leaves it unknown whether the price is held.
bool is_definite_refusal(const ApiError& error) noexcept {
    switch (error.kind()) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable:
        case ApiError::Kind::Forbidden: return true;
        case ApiError::Kind::Http: return error.status() >= 400 && error.status() < 500;
        case ApiError::Kind::Transport: return false;
    }
    return false;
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

Session::Session(std::unique_ptr<CardReader> reader, MdbDevice device, OstrumClient client,
                 MdbConfig settings, const StopSignals& stop, UnsettledVends& unsettled)
    : reader_(std::move(reader)),
      device_(std::move(device)),
      client_(std::move(client)),
      settings_(settings),
      stop_(stop),
      unsettled_(unsettled) {}

void Session::replace_board(MdbDevice device) {
    device_ = std::move(device);
}

Session::Deadline Session::deadline_from_now() const {
    const Clock::time_point now = Clock::now();
    const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (settings_.session_timeout_secs >= static_cast<std::uint64_t>(headroom.count())) {
        return std::nullopt;
    }
    return now + std::chrono::seconds(settings_.session_timeout_secs);
}

Result<Session::Waited> Session::next_event_before(const Deadline& deadline, StopWatch watch) {
    while (true) {
        std::chrono::milliseconds timeout = kUnboundedSlice;
        if (deadline) {
            const Clock::time_point now = Clock::now();
            if (now >= *deadline) {
                return Waited{WaitEnd::Expired, {}};
            }
            timeout = remaining_timeout(*deadline, now);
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
        // A read time-out normally means the deadline has passed, which the next round sees.
        // A link that cannot wait as long as asked (a serial port waits at most about 24 days
        // per read) times out early, and the wait simply goes on. Any other failure on a link
        // that is still there was a garbled or over-long line: it told us nothing, like an
        // unknown line, and the session that waits for the machine must not end over it.
    }
}

Result<Outcome> Session::run_cycle() {
    PLENKO_TRY_VOID(device_.send(Command::enable()));

    auto read = reader_->read_uid();
    // Nothing has been offered yet, so a stop needs no word to the board.
    if (stop_.requested()) {
        return Outcome::Stopped;
    }
    PLENKO_TRY(uid, std::move(read));
    if (!uid) {
        return Outcome::NoCard;
    }
    return wait_for_selection(*uid);
}

Result<Outcome> Session::wait_for_selection(const std::string& uid) {
    auto balance = client_.balance(uid);
    if (!balance) {
        if (balance.error().kind() == ApiError::Kind::NotFound) {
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

    const Deadline deadline = deadline_from_now();
    while (true) {
        PLENKO_TRY(waited, next_event_before(deadline, StopWatch::On));
        const bool stopped = waited.end == WaitEnd::Stopped;
        const bool expired = waited.end == WaitEnd::Expired;
        if (stopped || expired || waited.event.kind == MdbEvent::Kind::ErrVend5) {
            PLENKO_TRY_VOID(device_.send(Command::stop()));
            return stopped ? Outcome::Stopped : Outcome::SessionTimeout;
        }
        if (waited.event.kind == MdbEvent::Kind::VendRequest) {
            return vend(uid, waited.event);
        }
        // Status lines, stray results and unknown lines do not end the wait.
    }
}

Result<Outcome> Session::vend(const std::string& uid, const MdbEvent& request) {
    const std::string uuid = new_uuid_v4();
    const std::string amount =
        machine_units_to_decimal(request.amount_units, settings_.scale_factor, settings_.decimal_places);

    if (auto reserved = client_.reserve(uuid, uid, amount, request.item_number); !reserved) {
        return deny(uuid, reserved.error());
    }
    PLENKO_TRY_VOID(device_.send(Command::approve_vend(request.amount_units)));

    // From here on the vend is carried through even when a stop was asked for: the customer
    // may have paid for what the machine is about to dispense.
    const Deadline deadline = deadline_from_now();
    while (true) {
        // When the link fails the reservation stays open at the backend, as the machine's
        // report is unknown.
        PLENKO_TRY(waited, next_event_before(deadline, StopWatch::Off));
        if (waited.end == WaitEnd::Expired) {
            return release(uuid);
        }
        switch (waited.event.kind) {
            case MdbEvent::Kind::VendSuccess: return commit_with_retries(uuid);
            case MdbEvent::Kind::ErrVend1:
            case MdbEvent::Kind::ErrVend3:
            case MdbEvent::Kind::ErrVend5: return release(uuid);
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
    auto denied = device_.send(Command::deny_vend());
    if (denied) {
        denied = device_.send(Command::stop());
    }
    // Without a definite refusal the price may be held all the same (the answer may have been
    // lost on its way back), so the reservation is released. Releasing one that was never made
    // is refused by the backend and harmless.
    if (!is_definite_refusal(reserve_failure)) {
        keep_if_open(uuid, SettlementKind::Release, client_.release(uuid));
    }
    if (!denied) {
        return std::unexpected(denied.error());
    }
    return Outcome::Denied;
}

Result<Outcome> Session::commit_with_retries(const std::string& uuid) {
    std::uint64_t attempt = 1;
    std::uint32_t retries_left = settings_.commit_max_retries;
    auto committed = client_.commit(uuid);
    while (!committed && retries_left > 0) {
        // Repeating a commit with the same UUID is safe; the pause grows with each attempt.
        std::this_thread::sleep_for(kCommitPauseStep * attempt);
        ++attempt;
        --retries_left;
        committed = client_.commit(uuid);
    }
    const auto stopped = device_.send(Command::stop());
    keep_if_open(uuid, SettlementKind::Commit, committed);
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
    const auto released = client_.release(uuid);
    const auto stopped = device_.send(Command::stop());
    keep_if_open(uuid, SettlementKind::Release, released);
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    return Outcome::Released;
}

void Session::keep_if_open(const std::string& uuid, SettlementKind settlement,
                           const ApiResult<Vend>& answer) {
    if (!answer && leaves_settlement_open(answer.error())) {
        // A store that fails still leaves the settlement to be retried while the process lives.
        static_cast<void>(unsettled_.keep(uuid, settlement));
    }
}

}  // namespace plenko
