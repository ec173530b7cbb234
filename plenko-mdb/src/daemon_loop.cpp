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

DaemonLoop::DaemonLoop(Session& session, PendingSettlements& pending, DaemonMonitor& monitor,
                       TransportConfig transport, MdbConfig mdb, const StopSignals& stop)
    : session_(session),
      pending_(pending),
      monitor_(monitor),
      settle_([&monitor, settle = settle_through(session.client())](SettlementKind kind,
                                                                    const std::string& uuid) {
          monitor.alive();
          return settle(kind, uuid);
      }),
      transport_(std::move(transport)),
      mdb_(mdb),
      stop_(stop),
      // The first pause is the usual one after an error line.
      board_backoff_(GrowingPause(kPauseAfterError)) {
    // Start-up has just linked the board.
    board_backoff_.up(std::chrono::steady_clock::now());
}

void DaemonLoop::run() {
    while (!stop_.requested()) {
        // Before every cycle, the first included: settlements kept by an earlier run are due.
        retry_settlements();
        const auto ended = session_.run_cycle();
        if (ended && *ended == Outcome::Stopped) {
            return;
        }
        monitor_.cycle_ended(ended, session_.last_cycle(), pending_.count());
        monitor_.reader_present(session_.reader_present());
        if (session_.board_link_lost()) {
            if (!ended) {
                monitor_.board_lost(ended.error());
            }
            if (restore_board_link() == Next::Stop) {
                return;
            }
        } else if (!ended && stop_.wait_for(kPauseAfterError)) {
            return;
        }
    }
}

DaemonLoop::Next DaemonLoop::restore_board_link() {
    if (board_backoff_.lost(std::chrono::steady_clock::now())) {
        board_failure_.clear();
    }
    for (;;) {
        if (stop_within(board_backoff_.next_pause())) {
            return Next::Stop;
        }
        retry_settlements();
        monitor_.alive();
        auto device = connect_board(transport_, mdb_, stop_.fd());
        if (device) {
            session_.replace_board(std::move(*device));
            board_backoff_.up(std::chrono::steady_clock::now());
            monitor_.board_back();
            return Next::Cycle;
        }
        if (stop_.requested()) {
            return Next::Stop;
        }
        if (std::string failure = device.error().error.display(); failure != board_failure_) {
            monitor_.board_retry_failed(device.error().error);
            board_failure_ = std::move(failure);
        }
        // The counts (seconds since the backend answered, for one) go on ageing without cycles.
        monitor_.publish_metrics(pending_.count());
    }
}

bool DaemonLoop::stop_within(std::chrono::milliseconds length) const {
    const auto stop_in_slice = [this](std::chrono::milliseconds slice) { return stop_.wait_for(slice); };
    return wait_in_slices(
               length, kWaitSlice, [this] { monitor_.alive(); }, stop_in_slice) ||
           stop_.requested();
}

void DaemonLoop::retry_settlements() {
    const RetryRound round = pending_.retry_due(settle_);
    monitor_.settlements_retried(round);
}

}  // namespace plenko
