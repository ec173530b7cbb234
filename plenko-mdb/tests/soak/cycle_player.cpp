#include "plenko-mdb/tests/soak/cycle_player.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "plenko-core/src/os/growing_pause.hpp"
#include "plenko-mdb/src/settlement_stores.hpp"
#include "plenko-mdb/tests/soak/garbled_lines.hpp"
#include "testing/src/ostrum/backend_view.hpp"

namespace plenko::soak {

namespace {

using testing::Endpoint;
using testing::kPatience;
using testing::uuid_of;

constexpr int kKilledStatus = 128 + SIGKILL;
constexpr int kStoppedStatus = 0;

// The daemon's lines, as regular expressions over lines that each end in a line feed.
constexpr std::string_view kMdbError = "error: mdb: .*\n";
constexpr std::string_view kApiError = "error: api: .*\n";
constexpr std::string_view kReaderLost = "error: transport: serial card reader read failed: .*\n";
constexpr std::string_view kCommitted = "cycle: Committed\n";
constexpr std::string_view kReleased = "cycle: Released\n";
constexpr std::string_view kDenied = "cycle: Denied\n";
constexpr std::string_view kSessionTimeout = "cycle: SessionTimeout\n";

// A short session time-out keeps the time-out plans cheap; one commit retry keeps a commit
// that is given up cheap too.
MdbConfig soak_mdb() {
    MdbConfig mdb = testing::default_mdb();
    mdb.session_timeout_secs = 1;
    mdb.commit_max_retries = 1;
    return mdb;
}

testing::Fault outage_fault(Outage outage) {
    switch (outage) {
        case Outage::ServerError: return testing::Fault::respond(503);
        case Outage::Dropped: return testing::Fault::drop();
        case Outage::AnswerLost: return testing::Fault::lose_answer();
    }
    return testing::Fault::respond(503);
}

std::string store_path(const testing::DaemonRig& rig) {
    return rig.dir.file("pending.sqlite").string();
}

}  // namespace

// The board acknowledges at once: with delayed acknowledgements two lines of each cycle would
// wait up to 40 ms each, and ten thousand cycles would take twice as long.
CyclePlayer::CyclePlayer(ResourceWatch& watch, unsigned seed)
    : rig_(testing::DaemonRig::Options{.link = testing::ScriptedBoard::Link::Tcp,
                                       .mdb = soak_mdb(),
                                       .scheme = testing::Scheme::Https,
                                       .acks = testing::ScriptedBoard::Acks::Immediate}),
      watch_(watch),
      random_(seed) {
    rig_.ostrum.add_card(std::string(kUid), "100000000.00");
    rig_.config.mdb.pending_settlements = store_path(rig_);
    rig_.answer_handshake();
}

bool CyclePlayer::start() {
    return start_daemon();
}

bool CyclePlayer::start_daemon() {
    rig_.start();
    if (!board_lines_.pass_handshake(kPatience)) {
        std::fprintf(stderr, "the daemon did not start: %s\n", rig_.last_daemon_line().c_str());
        return false;
    }
    return true;
}

CyclePlayer::Played CyclePlayer::play(int index, const CycleScript& script) {
    const auto started = Clock::now();
    Cycle cycle{.index = index, .script = script, .lines = {}, .vend = {}, .deviation = {}};
    if (before_card(cycle) && offer(cycle) && select(cycle)) {
        report(cycle);
    }
    // Whatever the outage left unsettled is the daemon's to settle from here on.
    rig_.ostrum.clear_faults();
    if (cycle.deviation.empty() && script.fault.kind == FaultKind::BackendOutage &&
        script.fault.then_killed) {
        signal_daemon(cycle, SIGKILL);
        static_cast<void>(restart(cycle, kKilledStatus));
    }
    audit_.take(rig_.ostrum.take_requests(), cycle.vend);
    return Played{std::move(cycle.deviation), Clock::now() - started};
}

bool CyclePlayer::before_card(Cycle& cycle) {
    if (at(cycle, FaultKind::LinkDrop, Phase::BeforeCard)) {
        // The daemon finds the link gone when it next enables the board.
        cycle.lines += kMdbError;
        if (!drop_link(cycle)) {
            return false;
        }
    }
    if (at(cycle, FaultKind::ReaderUnplug, Phase::BeforeCard)) {
        rig_.cards.unplug();
        if (auto plugged = rig_.cards.plug_in(); !plugged) {
            return fail(cycle, plugged.error());
        }
        cycle.lines += kReaderLost;
    }
    if (at(cycle, FaultKind::GarbledLines, Phase::BeforeCard)) {
        write_garbage(Phase::BeforeCard);
    }
    if (at(cycle, FaultKind::Kill, Phase::BeforeCard)) {
        signal_daemon(cycle, SIGKILL);
        if (!restart(cycle, kKilledStatus)) {
            return false;
        }
    }
    const bool balance_fails = at(cycle, FaultKind::BackendOutage, Phase::AtBalance);
    if (balance_fails) {
        start_outage(cycle.script.fault.outage);
    }

    const Plan plan = cycle.script.plan;
    const std::string uid =
        plan == Plan::UnknownCard ? "UNKNOWN-" + std::to_string(cycle.index) : std::string(kUid);
    if (auto presented = rig_.cards.present(uid); !presented) {
        return fail(cycle, presented.error());
    }
    if (balance_fails) {
        cycle.lines += kApiError;
        // Nothing was offered: no line of the session may be waiting at the board.
        if (expect_lines(cycle)) {
            if (const auto stray = board_lines_.next_session_line(std::chrono::milliseconds(0))) {
                return fail(cycle, "the board received " + stray->text + " after a failed balance query");
            }
        }
        return false;
    }
    if (plan == Plan::UnknownCard) {
        // Its line is "cycle: NoCard", which the empty polls write as well.
        if (expect_board(cycle, "C,DISPLAY,Unbekannte Karte")) {
            static_cast<void>(expect_lines(cycle));
        }
        return false;
    }
    return true;
}

bool CyclePlayer::offer(Cycle& cycle) {
    if (!expect_board(cycle, "C,START,")) {
        return false;
    }
    ++sessions_offered_;
    if (at(cycle, FaultKind::GarbledLines, Phase::WhileOffered)) {
        write_garbage(Phase::WhileOffered);
    }
    if (at(cycle, FaultKind::LinkDrop, Phase::WhileOffered)) {
        cycle.lines += "error: mdb: connection closed\n";
        if (drop_link(cycle)) {
            static_cast<void>(expect_lines(cycle));
        }
        return false;
    }
    if (at(cycle, FaultKind::Kill, Phase::WhileOffered)) {
        signal_daemon(cycle, SIGKILL);
        static_cast<void>(restart(cycle, kKilledStatus));
        return false;
    }
    if (at(cycle, FaultKind::Terminate, Phase::WhileOffered)) {
        // Nothing is reserved: the daemon ends the session and stops.
        signal_daemon(cycle, SIGTERM);
        if (expect_board(cycle, "C,STOP")) {
            ++sessions_stopped_;
            static_cast<void>(restart(cycle, kStoppedStatus));
        }
        return false;
    }

    const Plan plan = cycle.script.plan;
    if (plan == Plan::MachineEndsSession) {
        rig_.board.send_line("c,ERR,VEND 5");
    }
    if (plan == Plan::MachineEndsSession || plan == Plan::SelectionTimeout) {
        cycle.lines += kSessionTimeout;
        if (expect_board(cycle, "C,STOP")) {
            ++sessions_stopped_;
            static_cast<void>(expect_lines(cycle));
        }
        return false;
    }
    return true;
}

bool CyclePlayer::select(Cycle& cycle) {
    const Plan plan = cycle.script.plan;
    const std::string item = std::to_string(cycle.index % 40);
    cycle.vend =
        CycleVend{.cycle = cycle.index,
                  .truth = plan == Plan::Refusal ? MachineTruth::Refused : MachineTruth::NotDispensed,
                  .amount = std::string(kPrice),
                  .item = item,
                  .approved = false,
                  .ended = {}};
    const bool reserve_fails = at(cycle, FaultKind::BackendOutage, Phase::AtSelection);
    if (plan == Plan::Refusal) {
        rig_.ostrum.fail_next(Endpoint::Reserve, testing::Fault::respond(422, "insufficient funds"));
    }
    if (reserve_fails) {
        start_outage(cycle.script.fault.outage);
    }
    rig_.board.send_line("c,STATUS,VEND," + std::string(kPrice) + "," + item);

    if (plan == Plan::Refusal || reserve_fails) {
        // After an outage the reserve's outcome is unknown, and the daemon releases it.
        cycle.lines += kDenied;
        if (expect_board(cycle, "C,VEND,-1") && expect_board(cycle, "C,STOP")) {
            ++sessions_stopped_;
            static_cast<void>(expect_lines(cycle));
        }
        return false;
    }
    if (!expect_board(cycle, "C,VEND," + std::string(kPrice))) {
        return false;
    }
    cycle.vend->approved = true;
    if (at(cycle, FaultKind::GarbledLines, Phase::AfterApproval)) {
        write_garbage(Phase::AfterApproval);
    }
    if (at(cycle, FaultKind::Terminate, Phase::AfterApproval)) {
        // The vend is carried through first.
        signal_daemon(cycle, SIGTERM);
    }
    return true;
}

void CyclePlayer::report(Cycle& cycle) {
    const Plan plan = cycle.script.plan;
    const bool settlement_fails = at(cycle, FaultKind::BackendOutage, Phase::AtReport);
    const bool link_drops = at(cycle, FaultKind::LinkDrop, Phase::AtReport);
    if (settlement_fails) {
        start_outage(cycle.script.fault.outage);
    }
    std::string_view outcome = kReleased;
    switch (plan) {
        case Plan::CommitRecovers:
        case Plan::Success:
            if (at(cycle, FaultKind::KillInCommitRetries, Phase::AtReport)) {
                kill_in_commit_retries(cycle);
                return;
            }
            if (plan == Plan::CommitRecovers) {
                rig_.ostrum.fail_next(Endpoint::Commit, testing::Fault::respond(503));
            }
            cycle.vend->truth = MachineTruth::Dispensed;
            rig_.board.send_line("c,VEND,SUCCESS");
            // A commit given up is an error; the daemon keeps it to retry.
            outcome = settlement_fails ? kApiError : kCommitted;
            break;
        case Plan::VendFailure: {
            static constexpr std::array<const char*, 3> kFailures = {"c,ERR,VEND 1", "c,ERR,VEND 3",
                                                                     "c,ERR,VEND 5"};
            rig_.board.send_line(kFailures[std::uniform_int_distribution<std::size_t>(0, 2)(random_)]);
            break;
        }
        case Plan::ResultTimeout: break;
        case Plan::Refusal:
        case Plan::UnknownCard:
        case Plan::MachineEndsSession:
        case Plan::SelectionTimeout: return;  // ended earlier
    }
    if (link_drops) {
        // The report was read before the link's end: the vend is settled all the same. The
        // cycle's own line comes only if "C,STOP" could still be written; the lost link shows
        // then, or at the next "C,1".
        cycle.lines += "(" + std::string(outcome) + ")?" + std::string(kMdbError);
        if (drop_link(cycle)) {
            static_cast<void>(expect_lines(cycle));
        }
        return;
    }
    cycle.lines += outcome;
    if (!expect_board(cycle, "C,STOP")) {
        return;
    }
    ++sessions_stopped_;
    if (expect_lines(cycle) && at(cycle, FaultKind::Terminate, Phase::AfterApproval)) {
        static_cast<void>(restart(cycle, kStoppedStatus));
    }
}

void CyclePlayer::kill_in_commit_retries(Cycle& cycle) {
    rig_.ostrum.fail_always(Endpoint::Commit, testing::Fault::respond(503));
    cycle.vend->truth = MachineTruth::Dispensed;
    rig_.board.send_line("c,VEND,SUCCESS");
    // Once the first attempt's refusal has left, the daemon is in its pause before the next. A
    // kept settlement of an earlier cycle may be retried meanwhile: only this vend's commit counts.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    const auto reserve = rig_.ostrum.wait_for_request(
        [](const testing::RecordedRequest& request) { return request.endpoint == Endpoint::Reserve; },
        patience);
    const std::string uuid = reserve ? uuid_of(*reserve) : std::string();
    const auto refused = rig_.ostrum.wait_for_request(
        [&uuid](const testing::RecordedRequest& request) {
            return request.endpoint == Endpoint::Commit && uuid_of(request) == uuid &&
                   request.answered != Clock::time_point{};
        },
        patience);
    if (!refused) {
        static_cast<void>(fail(cycle, "no commit reached the backend after the machine dispensed"));
        return;
    }
    signal_daemon(cycle, SIGKILL);
    // The commit is owed from the machine's report on: the next process must settle it with a
    // backend that takes it.
    rig_.ostrum.clear_faults();
    cycle.vend->ended = Clock::now();
    static_cast<void>(restart(cycle, kKilledStatus));
}

bool CyclePlayer::expect_board(Cycle& cycle, std::string_view prefix) {
    const auto received = board_lines_.next_session_line(kPatience);
    if (!received || !received->text.starts_with(prefix)) {
        return fail(cycle, "the board expected " + std::string(prefix) + ", got " +
                               (received ? received->text : "nothing within the patience"));
    }
    return true;
}

bool CyclePlayer::expect_lines(Cycle& cycle, Clock::duration patience) {
    std::string seen;
    const bool matched = lines_.expect(*rig_.daemon, std::regex(cycle.lines), patience, seen);
    if (!matched) {
        return fail(cycle, "the daemon wrote \"" + seen + "\" where /" + cycle.lines + "/ was expected");
    }
    cycle.lines.clear();
    // The first match ends the vend's cycle: the session's own requests are all in by then.
    if (cycle.vend && cycle.vend->ended == Clock::time_point{}) {
        cycle.vend->ended = Clock::now();
    }
    return true;
}

bool CyclePlayer::drop_link(Cycle& cycle) {
    // What the board sent before it hung up has left.
    static_cast<void>(rig_.board.wait_until_sent(kPatience));
    rig_.board.close_connection();
    // Losses in quick succession grow the daemon's reconnect pause up to its longest.
    if (!board_lines_.pass_handshake(GrowingPause::kLongest + kPatience)) {
        return fail(cycle, "the daemon did not link to the board again");
    }
    return true;
}

void CyclePlayer::write_garbage(Phase phase) {
    for (const std::string& line : garbled_lines(random_, phase)) {
        rig_.board.send_line(line);
    }
    // The board writes on its own thread: the garbage must be on the link before the card is
    // presented or the daemon is signalled.
    static_cast<void>(rig_.board.wait_until_sent(kPatience));
}

void CyclePlayer::start_outage(Outage outage) {
    rig_.ostrum.fail_always(Endpoint::Any, outage_fault(outage));
}

void CyclePlayer::signal_daemon(Cycle& cycle, int signal) {
    static_cast<void>(rig_.board.wait_until_sent(kPatience));
    watch_.sample(rig_.daemon->pid(), cycle.index, generation_, ResourceWatch::When::Ending);
    static_cast<void>(::kill(rig_.daemon->pid(), signal));
}

bool CyclePlayer::restart(Cycle& cycle, int status) {
    const auto ended = rig_.daemon->wait_for_exit(kPatience);
    if (ended != status) {
        return fail(cycle, "the daemon ended with " +
                               (ended ? std::to_string(*ended) : std::string("nothing")) + " instead of " +
                               std::to_string(status));
    }
    // Its last lines are all in: nothing may be left that the cycle did not expect.
    if (!expect_lines(cycle, Clock::duration::zero())) {
        return false;
    }
    lines_.restart();
    audit_.note_restart(Clock::now());
    ++generation_;
    if (!start_daemon()) {
        return fail(cycle, "the daemon did not start again");
    }
    return true;
}

bool CyclePlayer::fail(Cycle& cycle, std::string what) {
    if (cycle.deviation.empty()) {
        cycle.deviation = std::move(what);
    }
    return false;
}

bool CyclePlayer::recover() {
    static_cast<void>(rig_.end_daemon(SIGKILL));
    rig_.ostrum.clear_faults();
    lines_.restart();
    audit_.note_restart(Clock::now());
    ++generation_;
    if (auto plugged = rig_.cards.plug_in(); !plugged) {
        std::fprintf(stderr, "%s\n", plugged.error().c_str());
        return false;
    }
    return start_daemon();
}

std::size_t CyclePlayer::pending_in_store() const {
    auto store = SqliteSettlementStore::open(store_path(rig_));
    if (!store) {
        return 0;
    }
    const auto pending = (*store)->load();
    return pending ? pending->size() : 0;
}

std::size_t CyclePlayer::open_reservations() const {
    const auto reservations = rig_.ostrum.reservations();
    return static_cast<std::size_t>(std::count_if(
        reservations.begin(), reservations.end(),
        [](const testing::Reservation& r) { return r.state == testing::ReservationState::Reserved; }));
}

CyclePlayer::Drained CyclePlayer::drain(Clock::duration limit) {
    const auto started = Clock::now();
    Drained drained{.pending_at_start = pending_in_store(), .pending_left = 0, .open_left = 0, .took = {}};
    for (;;) {
        audit_.take(rig_.ostrum.take_requests(), std::nullopt);
        drained.pending_left = pending_in_store();
        drained.open_left = open_reservations();
        drained.took = Clock::now() - started;
        if ((drained.pending_left == 0 && drained.open_left == 0) || drained.took >= limit) {
            return drained;
        }
        // A retry reaches the backend before the daemon forgets the settlement; the bound covers
        // the moment between the two.
        static_cast<void>(rig_.ostrum.wait_for_request_count(1, std::chrono::milliseconds(500)));
    }
}

}  // namespace plenko::soak
