/*
 * Drives the vend cycles one after another and gives the settlement queue its turns at the backend
 * around them. One pass of cycles() checks for a stop, sends at most one owed settlement, runs the
 * session and reports to the monitor; its return value tells run() whether to go round again. A
 * lost link keeps the pass inside restore_board_link() until the board answers or a stop comes.
 */
#include "plenko-mdb/src/daemon_loop.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "plenko-core/src/os/growing_pause.hpp"
#include "plenko-core/src/os/sliced_wait.hpp"
#include "plenko-mdb/src/board_link.hpp"

namespace plenko {

namespace {

// The longest a wait goes without a word to the watchdog.
constexpr std::chrono::milliseconds kWaitSlice{5000};

}  // namespace

SettlementRounds::SettlementRounds(SettlementQueue& queue, DaemonMonitor& monitor, SettleFn settle,
                                   const StopSignals& stop)
    : queue_(queue),
      monitor_(monitor),
      settle_([&monitor, settle = std::move(settle)](SettlementKind kind, const std::string& uuid) {
          // Pings before each request, so a round of several slow requests gives the watchdog a
          // sign of life per request, not one for the whole round.
          monitor.alive();
          return settle(kind, uuid);
      }),
      stop_(stop) {}

void SettlementRounds::between_cycles() {
    run(RoundLimits{.requests = 1, .stop = [this] { return stop_.requested(); }});
}

void SettlementRounds::while_idle() {
    run(RoundLimits{.stop = [this] { return stop_.requested(); }});
}

void SettlementRounds::run(const RoundLimits& limits) {
    report(queue_.retry_due(settle_, limits));
}

void SettlementRounds::report(const RetryRound& round) {
    monitor_.settlements_retried(round);
    if (auto notice = queue_.take_store_notice()) {
        monitor_.settlement_store_mended(*notice);
    }
}

void SettlementRounds::after_cycle() {
    if (auto notice = queue_.take_store_notice()) {
        monitor_.settlement_store_mended(*notice);
    }
}

void SettlementRounds::at_stop() {
    if (!queue_.durable() && queue_.count() > 0) {
        // The stop has already been asked for, so this round is bounded by its time budget and not
        // by the stop signal that ends the others.
        report(queue_.last_try(settle_, kLastTryBudget));
        monitor_.settlements_lost(queue_.owed());
    }
}

DaemonLoop::DaemonLoop(Session& session, MdbDevice& board, const CardReader& reader,
                       SettlementRounds& settlements, DaemonMonitor& monitor, TransportConfig transport,
                       MdbConfig mdb, const StopSignals& stop)
    : session_(session),
      board_(board),
      reader_(reader),
      settlements_(settlements),
      monitor_(monitor),
      transport_(std::move(transport)),
      mdb_(mdb),
      stop_(stop),
      // The first pause is the usual one after an error line.
      board_backoff_(GrowingPause(kPauseAfterError)) {
    // Start-up has just linked the board.
    board_backoff_.up(std::chrono::steady_clock::now());
}

void DaemonLoop::run() {
    while (cycles() == Next::Cycle) {
    }
    // Both ways a pass can stop, between cycles and during a pause, lead here, so the last try
    // cannot be skipped.
    settlements_.at_stop();
}

DaemonLoop::Next DaemonLoop::cycles() {
    if (stop_.requested()) {
        return Next::Stop;
    }
    settlements_.between_cycles();
    const auto ended = session_.run_cycle();
    if (ended && *ended == Outcome::Stopped) {
        return Next::Stop;
    }
    settlements_.after_cycle();
    monitor_.cycle_ended(ended, session_.last_cycle(), settlements_.owed_count());
    monitor_.reader_present(reader_.device_present());
    // Checked only after the cycle has been reported, so the log shows the failed cycle before the
    // lost board.
    if (board_.link_lost()) {
        if (!ended) {
            monitor_.board_lost(ended.error());
        }
        return restore_board_link();
    }
    if (!ended && stop_.wait_for(kPauseAfterError)) {
        return Next::Stop;
    }
    return Next::Cycle;
}

DaemonLoop::Next DaemonLoop::restore_board_link() {
    // Forgetting the old reason lets the first failure of a new outage be reported even when it
    // reads the same as the last one.
    if (board_backoff_.lost(std::chrono::steady_clock::now())) {
        board_failure_.clear();
    }
    for (;;) {
        if (stop_within(board_backoff_.next_pause())) {
            return Next::Stop;
        }
        settlements_.while_idle();
        monitor_.alive();
        auto device = connect_board(transport_, mdb_, stop_.fd());
        if (device) {
            // Assigned into the borrowed object, so the session, which holds a reference to it,
            // uses the new link without being told.
            board_ = std::move(*device);
            board_backoff_.up(std::chrono::steady_clock::now());
            monitor_.board_back();
            return Next::Cycle;
        }
        // A stop can itself make the attempt fail, so it is ruled out before the failure is
        // reported as the board's.
        if (stop_.requested()) {
            return Next::Stop;
        }
        if (std::string failure = device.error().error.display(); failure != board_failure_) {
            monitor_.board_retry_failed(device.error().error);
            board_failure_ = std::move(failure);
        }
        // The counts (seconds since the backend answered, for one) go on ageing without cycles.
        monitor_.publish_metrics(settlements_.owed_count());
    }
}

bool DaemonLoop::stop_within(std::chrono::milliseconds length) const {
    const auto stop_in_slice = [this](std::chrono::milliseconds slice) { return stop_.wait_for(slice); };
    // A 30 s pause passes in six slices of 5 s. The check after the wait also catches a stop that
    // no slice noticed.
    return wait_in_slices(
               length, kWaitSlice, [this] { monitor_.alive(); }, stop_in_slice) ||
           stop_.requested();
}

}  // namespace plenko
