#pragma once

// One vend cycle at the machine: read a card, offer its balance, reserve the selected price,
// approve or deny, then commit or release according to the machine's report. An orderly stop
// is honoured only while nothing is reserved; a reserved vend is carried through first, though
// the commit's retries end at a stop and leave the commit owed.
//
// The session borrows its parts: the card reader and the client belong to the program, the
// board to the daemon loop, which opens it again when its link is lost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/device.hpp"
#include "plenko-core/src/os/stop_signals.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-mdb/src/cycle_report.hpp"
#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

// How a cycle that did not fail ended. Stopped: an orderly stop ended it while nothing was
// reserved; unlike the others it is not reported.
enum class Outcome : std::uint8_t { Committed, Denied, Released, NoCard, SessionTimeout, Stopped };

[[nodiscard]] std::string_view outcome_name(Outcome outcome) noexcept;

class Session {
public:
    // Called at least every few seconds while a cycle waits (for the reader, the backend or the
    // machine), so that a watchdog can tell a waiting session from a stuck one.
    using Heartbeat = std::function<void()>;

    // The board must already have agreed the money format. The session watches `stop` and names
    // every settlement it owes to `owed` before sending it. Everything borrowed outlives it.
    Session(CardReader& reader, MdbDevice& board, OstrumClient& client, MdbConfig settings,
            const StopSignals& stop, OwedSettlements& owed, Heartbeat heartbeat = {});

    // Runs one cycle from "C,1" to the end of the vend. An error ends the cycle at once, without
    // further commands to the board; a reservation whose outcome is unknown is still released.
    // A stop ends the cycle with Stopped: at once while a card or its balance is awaited, after
    // "C,STOP" while funds are offered.
    [[nodiscard]] Result<Outcome> run_cycle();
    // What the last cycle did, for the log; the session writes none itself.
    [[nodiscard]] const CycleReport& last_cycle() const noexcept { return report_; }

private:
    // A point on the monotonic clock, or none when the configured wait is too long to represent.
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Whether a stop ends a wait for the board.
    enum class StopWatch : std::uint8_t { On, Off };

    enum class WaitEnd : std::uint8_t { Event, Expired, Stopped };
    struct Waited {
        WaitEnd end = WaitEnd::Expired;
        MdbEvent event;
    };

    [[nodiscard]] Result<Outcome> cycle();
    void alive() const;
    // Waits, still telling the heartbeat that the session is alive; true when a stop ended it.
    [[nodiscard]] bool pause(std::chrono::milliseconds length) const;
    // Notes a backend answer in the cycle's report and hands it on.
    template <class T>
    [[nodiscard]] ApiResult<T> noted(ApiResult<T> answer);
    [[nodiscard]] Deadline deadline_from_now() const;
    // Reads the next event, waiting no longer than the deadline (and, when watched, a stop).
    // Garbled and over-long lines are passed over as unknown lines would be.
    [[nodiscard]] Result<Waited> next_event_before(const Deadline& deadline, StopWatch watch);
    [[nodiscard]] Result<Outcome> wait_for_selection(const std::string& uid);
    [[nodiscard]] Result<Outcome> vend(const std::string& uid, const MdbEvent& request);
    [[nodiscard]] Result<Outcome> deny(const std::string& uuid, const ApiError& reserve_failure);
    [[nodiscard]] Result<Outcome> commit_with_retries(const std::string& uuid);
    [[nodiscard]] Result<Outcome> release(const std::string& uuid);
    // Names the vend's settlement as owed before its first request.
    void owe(const std::string& uuid, SettlementKind settlement);
    // Tells the keeper how the session's own attempts at a settlement ended.
    void settle_ended(const std::string& uuid, SettlementKind settlement, const ApiResult<Vend>& answer);

    CardReader& reader_;
    MdbDevice& device_;
    OstrumClient& client_;
    MdbConfig settings_;
    const StopSignals& stop_;
    OwedSettlements& owed_;
    Heartbeat heartbeat_;
    CycleReport report_;
};

}  // namespace plenko
