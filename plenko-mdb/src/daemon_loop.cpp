#include "plenko-mdb/src/daemon_loop.hpp"

#include <string>
#include <utility>

#include "plenko-core/src/growing_pause.hpp"
#include "plenko-core/src/log.hpp"
#include "plenko-mdb/src/board_link.hpp"

namespace plenko {

DaemonLoop::DaemonLoop(Session& session, PendingSettlements& pending, TransportConfig transport, MdbConfig mdb,
                       const StopSignals& stop)
    : session_(session),
      pending_(pending),
      settle_(settle_through(session.client())),
      transport_(std::move(transport)),
      mdb_(mdb),
      stop_(stop) {}

void DaemonLoop::run() {
    while (!stop_.requested()) {
        // Before every cycle, the first included: settlements kept by an earlier run are due.
        retry_settlements();
        const auto ended = session_.run_cycle();
        if (ended && *ended == Outcome::Stopped) {
            return;
        }
        report(ended);
        if (session_.board_link_lost()) {
            if (restore_board_link() == Next::Stop) {
                return;
            }
        } else if (!ended && stop_.wait_for(kPauseAfterError)) {
            return;
        }
    }
}

void DaemonLoop::report(const Result<Outcome>& ended) {
    if (ended) {
        log_line("cycle: " + std::string(outcome_name(*ended)));
    } else {
        log_line("error: " + ended.error().display());
    }
}

DaemonLoop::Next DaemonLoop::restore_board_link() {
    // The first pause is the usual one after an error line.
    GrowingPause pause(kPauseAfterError);
    std::string last_failure;
    for (;;) {
        if (stop_.wait_for(pause.next())) {
            return Next::Stop;
        }
        retry_settlements();
        auto device = connect_board(transport_, mdb_);
        if (device) {
            session_.replace_board(std::move(*device));
            return Next::Cycle;
        }
        std::string line = "error: " + device.error().error.display();
        if (line != last_failure) {
            log_line(line);
            last_failure = std::move(line);
        }
    }
}

void DaemonLoop::retry_settlements() {
    static_cast<void>(pending_.retry_due(settle_));
}

}  // namespace plenko
