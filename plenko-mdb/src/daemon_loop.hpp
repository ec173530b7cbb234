#pragma once

// The daemon's life after start-up: one vend cycle after another, each reported in one line;
// a pause of a second after an error; a lost board link opened again before the next cycle;
// settlements that earlier cycles left open retried between cycles; and an end in order once
// SIGTERM or SIGINT has arrived.

#include <chrono>
#include <cstdint>

#include "plenko-core/src/config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/stop_signals.hpp"
#include "plenko-mdb/src/daemon_monitor.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/src/session.hpp"

namespace plenko {

class DaemonLoop {
public:
    static constexpr std::chrono::seconds kPauseAfterError{1};

    // `transport` and `mdb` say how to reach the board again. The session, the pending
    // settlements (the session's keeper of unsettled vends), the monitor and the stop signals
    // outlive the loop.
    DaemonLoop(Session& session, PendingSettlements& pending, DaemonMonitor& monitor,
               TransportConfig transport, MdbConfig mdb, const StopSignals& stop);

    // Runs cycles until a stop is asked for, and returns once the cycle under way has ended as
    // the session allows: at once while it waits for a card, after "C,STOP" while it offers
    // funds, after the commit or release of a vend already reserved. A pause or a wait for the
    // board to come back ends at once.
    void run();

private:
    enum class Next : std::uint8_t { Cycle, Stop };

    // Opens the board again until it answers, 1 s after the failure and then with pauses that
    // grow to 30 s. A failed attempt is reported only when its reason differs from the last
    // one's, so a board that stays away for hours leaves one line, not hundreds. The backend
    // needs no board, so pending settlements are retried meanwhile.
    [[nodiscard]] Next restore_board_link();
    // Waits for a stop for up to `length`, telling the watchdog meanwhile that the daemon is
    // alive; true when a stop arrived.
    [[nodiscard]] bool stop_within(std::chrono::milliseconds length) const;
    // Sends the pending settlements that are due; their answers go to the journal, never to
    // standard error.
    void retry_settlements();

    Session& session_;
    PendingSettlements& pending_;
    DaemonMonitor& monitor_;
    SettleFn settle_;
    TransportConfig transport_;
    MdbConfig mdb_;
    const StopSignals& stop_;
};

}  // namespace plenko
