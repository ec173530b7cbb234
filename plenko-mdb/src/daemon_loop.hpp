#pragma once

// The daemon's life after start-up: one vend cycle after another, each reported in one line;
// a pause of a second after an error; a lost board link opened again before the next cycle;
// owed settlements retried between cycles; and an end in order once SIGTERM, SIGINT or SIGHUP
// has arrived. The loop owns nothing: the program lends it the board, which the loop opens again
// in place when its link is lost, and the session that borrows the same board.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/device.hpp"
#include "plenko-core/src/os/growing_pause.hpp"
#include "plenko-core/src/os/stop_signals.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-mdb/src/daemon_monitor.hpp"
#include "plenko-mdb/src/session.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"

namespace plenko {

// The settlements' share of the backend's time outside the vend cycles.
class SettlementRounds {
public:
    // How long settlements that die with the process may still take once a stop has come.
    static constexpr std::chrono::seconds kLastTryBudget{5};

    // `settle` sends one settlement; the queue, the monitor and the stop signals outlive this.
    SettlementRounds(SettlementQueue& queue, DaemonMonitor& monitor, SettleFn settle,
                     const StopSignals& stop);

    // Between two cycles: at most one request, so that no customer waits for more.
    void between_cycles();
    // While no customer can come (at start, while the board is away): everything due.
    void while_idle();
    // At the end: settlements kept in memory only get a last try, and whatever is still owed
    // then is written out for an operator to settle by hand.
    void at_stop();
    // After a cycle, whose session may have written to the store: what the store mended on
    // its own goes to the log.
    void after_cycle();

    [[nodiscard]] std::size_t owed_count() const noexcept { return queue_.count(); }

private:
    void run(const RoundLimits& limits);
    void report(const RetryRound& round);

    SettlementQueue& queue_;
    DaemonMonitor& monitor_;
    SettleFn settle_;
    const StopSignals& stop_;
};

class DaemonLoop {
public:
    static constexpr std::chrono::seconds kPauseAfterError{1};

    // `transport` and `mdb` say how to reach the board again. Everything borrowed outlives the
    // loop; `board` is the one the session borrows.
    DaemonLoop(Session& session, MdbDevice& board, const CardReader& reader, SettlementRounds& settlements,
               DaemonMonitor& monitor, TransportConfig transport, MdbConfig mdb, const StopSignals& stop);

    // Runs cycles until a stop is asked for, and returns once the cycle under way has ended as
    // the session allows: at once while it waits for a card, after "C,STOP" while it offers
    // funds, after the commit or release of a vend already reserved. A pause or a wait for the
    // board to come back ends at once.
    void run();

private:
    enum class Next : std::uint8_t { Cycle, Stop };

    [[nodiscard]] Next cycles();
    // Opens the board again until it answers, 1 s after the failure and then with pauses that
    // grow to 30 s. The pauses go on growing across losses until the board has stayed linked
    // for a minute, so a board that hangs up after every handshake is not reconnected every
    // second. A failed attempt is reported only when its reason differs from the last one's in
    // the same outage, so a board that stays away for hours leaves one line, not hundreds. The
    // backend needs no board, so owed settlements are retried meanwhile.
    [[nodiscard]] Next restore_board_link();
    // Waits for a stop for up to `length`, telling the watchdog meanwhile that the daemon is
    // alive; true when a stop arrived.
    [[nodiscard]] bool stop_within(std::chrono::milliseconds length) const;

    Session& session_;
    MdbDevice& board_;
    const CardReader& reader_;
    SettlementRounds& settlements_;
    DaemonMonitor& monitor_;
    TransportConfig transport_;
    MdbConfig mdb_;
    const StopSignals& stop_;
    LinkBackoff board_backoff_;
    // Why the last attempt to open the board failed, in the current outage.
    std::string board_failure_;
};

}  // namespace plenko
