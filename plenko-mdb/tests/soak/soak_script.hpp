#pragma once

// What one soak cycle is meant to do: how the machine and its customer behave, and which fault
// (if any) strikes where in the cycle. Drawn at random from a seed, so that a run can be
// repeated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace plenko::soak {

// How the machine and its customer behave.
enum class Plan : std::uint8_t {
    Success,             // a selection, approved and dispensed
    VendFailure,         // approved, but the machine reports a failure
    Refusal,             // the backend refuses the reservation (422)
    UnknownCard,         // a card the backend does not know
    CommitRecovers,      // dispensed; the first commit meets a 503, the retry gets through
    MachineEndsSession,  // the machine ends the session before a selection (c,ERR,VEND 5)
    SelectionTimeout,    // nobody chooses: the session times out
    ResultTimeout,       // approved, but the machine never reports: the wait times out
};
inline constexpr std::size_t kPlanCount = 8;

enum class FaultKind : std::uint8_t {
    None,
    GarbledLines,   // garbage, over-long, invalid and stale lines from the board
    LinkDrop,       // the board hangs up the link
    ReaderUnplug,   // the card reader is unplugged and a new one plugged in
    Kill,           // kill -9, then a start with the same configuration
    Terminate,      // SIGTERM, then a start with the same configuration
    BackendOutage,  // every request fails from a point in the cycle to its end
    // The backend fails the commit of a dispensed vend; kill -9 after the first failed attempt,
    // while the daemon pauses before the next, then a start with the same store.
    KillInCommitRetries,
};
inline constexpr std::size_t kFaultKindCount = 8;

// Where in the cycle a fault strikes.
enum class Phase : std::uint8_t {
    BeforeCard,     // between cycles, before the card is presented
    AtBalance,      // the balance query
    WhileOffered,   // after "C,START", before the selection
    AtSelection,    // the reservation
    AfterApproval,  // after "C,VEND,<price>", before the machine reports
    AtReport,       // the machine's report and the commit or release that follows it
};
inline constexpr std::size_t kPhaseCount = 6;

// How the backend fails during an outage.
enum class Outage : std::uint8_t {
    ServerError,  // 503 without touching the ledger
    Dropped,      // the connection closes unanswered, the ledger untouched
    AnswerLost,   // the ledger does the work, but the answer never arrives
};
inline constexpr std::size_t kOutageCount = 3;

struct Fault {
    FaultKind kind = FaultKind::None;
    Phase phase = Phase::BeforeCard;
    Outage outage = Outage::ServerError;  // BackendOutage only
    // BackendOutage only: kill -9 once the cycle has ended, while what the outage left
    // unsettled is kept only in the daemon's store.
    bool then_killed = false;
};

struct CycleScript {
    Plan plan = Plan::Success;
    Fault fault;
};

// Which faults a run injects. Fast ones cost the daemon no pause: garbled lines, restarts, and
// outages whose unsettled vends are recovered at once by a restart. Full adds the board's link
// and the reader going away and outages that the daemon rides out by itself (each of them
// costs it a pause of a second or more, or a settlement retried half a minute later).
//
// In the full mix the run falls into five stretches of cycles, and restarts come only in the
// second and the fourth. In the others a settlement left with the daemon waits out its retry
// interval in the same process, which frequent restarts would always cut short; a process
// lives long enough for its memory to tell; and the last one ends the run with whatever the
// daemon still holds to be settled while the harness waits.
enum class FaultMix : std::uint8_t { Fast, Full };

// Which kinds of fault a run may draw, indexed by FaultKind (None is always drawn).
using FaultKinds = std::array<bool, kFaultKindCount>;
[[nodiscard]] FaultKinds every_fault_kind() noexcept;
// A comma-separated list of the names fault_option_name gives, for example
// "kill,commit-kill"; nothing when a name is unknown.
[[nodiscard]] std::optional<FaultKinds> parse_fault_kinds(std::string_view list);

class ScriptDraw {
public:
    // For a run of `cycles` cycles.
    ScriptDraw(unsigned seed, FaultMix mix, const FaultKinds& kinds, int cycles);

    // The script of the cycle numbered `cycle`, from 0; cycles are drawn in order.
    [[nodiscard]] CycleScript next(int cycle);

private:
    [[nodiscard]] Fault draw_fault(Plan plan, bool restarts);

    std::mt19937 random_;
    FaultMix mix_;
    int stretch_;  // cycles
    std::discrete_distribution<std::size_t> plans_;
    std::discrete_distribution<std::size_t> faults_;
};

[[nodiscard]] std::string_view plan_name(Plan plan) noexcept;
[[nodiscard]] std::string_view fault_kind_name(FaultKind kind) noexcept;
// The short name of the command line, for example "commit-kill".
[[nodiscard]] std::string_view fault_option_name(FaultKind kind) noexcept;
[[nodiscard]] std::string_view phase_name(Phase phase) noexcept;
[[nodiscard]] std::string_view outage_name(Outage outage) noexcept;

}  // namespace plenko::soak
