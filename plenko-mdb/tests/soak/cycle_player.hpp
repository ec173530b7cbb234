#pragma once

// One soak cycle played around the real daemon, with its fault: the harness is the machine on
// the board, the customer at the card reader, the backend (the fake ostrum service over HTTPS)
// and the supervisor that kills and starts the daemon. Each cycle is checked as it goes: the
// board must receive the lines the cycle's course calls for and the daemon must write exactly
// the lines it calls for, each within the patience, so that a cycle that stalls is a deviation
// too. The vends go to a settlement audit for the end of the run.

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "plenko-mdb/tests/soak/report_lines.hpp"
#include "plenko-mdb/tests/soak/resource_watch.hpp"
#include "plenko-mdb/tests/soak/settlement_audit.hpp"
#include "plenko-mdb/tests/soak/soak_script.hpp"
#include "testing/src/board/board_reader.hpp"
#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::soak {

class CyclePlayer {
public:
    using Clock = std::chrono::steady_clock;

    // `seed` picks the garbage the board sends; the scripts come from elsewhere.
    CyclePlayer(ResourceWatch& watch, unsigned seed);

    // Starts the daemon with its pending settlements kept in an SQLite file; false with a
    // message when it does not start.
    [[nodiscard]] bool start();

    struct Played {
        // Empty when the cycle went as it should; otherwise what went wrong first.
        std::string deviation;
        Clock::duration took{};
    };
    [[nodiscard]] Played play(int cycle, const CycleScript& script);

    // After a deviation: kills the daemon, plugs in a fresh card reader (a card left unread
    // would start a cycle nobody plays) and starts the daemon again. False when it does not
    // start.
    [[nodiscard]] bool recover();

    struct Drained {
        std::size_t pending_at_start = 0;  // settlements in the daemon's store at the end of the cycles
        std::size_t pending_left = 0;
        std::size_t open_left = 0;  // reservations the ledger still holds
        Clock::duration took{};
    };
    // Lets the daemon idle until its store holds no settlement and the ledger no open
    // reservation, at most `limit`.
    [[nodiscard]] Drained drain(Clock::duration limit);

    [[nodiscard]] const SettlementAudit& audit() const noexcept { return audit_; }
    [[nodiscard]] const ReportLines& report_lines() const noexcept { return lines_; }
    [[nodiscard]] const testing::FakeOstrum& ostrum() const noexcept { return rig_.ostrum; }
    [[nodiscard]] pid_t daemon_pid() const noexcept { return rig_.daemon->pid(); }
    [[nodiscard]] int generation() const noexcept { return generation_; }
    [[nodiscard]] std::size_t sessions_offered() const noexcept { return sessions_offered_; }
    [[nodiscard]] std::size_t sessions_stopped() const noexcept { return sessions_stopped_; }

    static constexpr std::string_view kUid = "04A1B2C3";
    static constexpr std::string_view kPrice = "1.50";

private:
    // The cycle under way.
    struct Cycle {
        int index = 0;
        CycleScript script;
        // What the daemon should write from the last matched line on (a regular expression
        // over lines that each end in a line feed).
        std::string lines;
        std::optional<CycleVend> vend;
        std::string deviation;
    };

    [[nodiscard]] bool at(const Cycle& cycle, FaultKind kind, Phase phase) const {
        return cycle.script.fault.kind == kind && cycle.script.fault.phase == phase;
    }

    // The steps of a cycle; each returns false when the cycle is over, by deviation or by its
    // end.
    [[nodiscard]] bool before_card(Cycle& cycle);
    [[nodiscard]] bool offer(Cycle& cycle);
    [[nodiscard]] bool select(Cycle& cycle);
    void report(Cycle& cycle);

    // Checks the next line the board received against `prefix`.
    [[nodiscard]] bool expect_board(Cycle& cycle, std::string_view prefix);
    // Checks the daemon's lines against the cycle's expectation, which is then spent.
    [[nodiscard]] bool expect_lines(Cycle& cycle, Clock::duration patience = testing::kPatience);
    // The board hangs up; the daemon must come back to it.
    [[nodiscard]] bool drop_link(Cycle& cycle);
    void write_garbage(Phase phase);
    void start_outage(Outage outage);
    // The commit of a dispensed vend fails; kill -9 between its attempts.
    void kill_in_commit_retries(Cycle& cycle);

    // Samples the daemon and sends it `signal`.
    void signal_daemon(Cycle& cycle, int signal);
    // Waits for the daemon's end with `status` and for nothing more on its standard error than
    // the cycle expects, and starts it again.
    [[nodiscard]] bool restart(Cycle& cycle, int status);
    // Starts the daemon, again perhaps, and waits for its handshake with the board.
    [[nodiscard]] bool start_daemon();
    [[nodiscard]] bool fail(Cycle& cycle, std::string what);

    [[nodiscard]] std::size_t pending_in_store() const;
    [[nodiscard]] std::size_t open_reservations() const;

    testing::DaemonRig rig_;
    testing::BoardReader board_lines_{rig_.board};
    ResourceWatch& watch_;
    std::mt19937 random_;
    ReportLines lines_;
    SettlementAudit audit_;
    int generation_ = 0;
    std::size_t sessions_offered_ = 0;
    std::size_t sessions_stopped_ = 0;
};

}  // namespace plenko::soak
