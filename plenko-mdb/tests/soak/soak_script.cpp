#include "plenko-mdb/tests/soak/soak_script.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace plenko::soak {

namespace {

// Per thousand cycles, roughly. The slow plans (a time-out costs the session time-out of a
// second) are rare, so that ten thousand cycles take minutes, not hours.
constexpr std::array<double, kPlanCount> kPlanWeights = {600, 150, 80, 100, 30, 20, 5, 5};

// Indexed by FaultKind. In the full mix the faults that cost the daemon a pause are kept to a
// few per thousand cycles.
constexpr std::array<double, kFaultKindCount> kFastFaultWeights = {800, 100, 0, 0, 30, 30, 40, 30};
constexpr std::array<double, kFaultKindCount> kFullFaultWeights = {920, 50, 3, 1, 3, 3, 8, 3};

// The machine reports that it dispensed.
bool dispenses(Plan plan) {
    return plan == Plan::Success || plan == Plan::CommitRecovers;
}

bool reaches_offer(Plan plan) {
    return plan != Plan::UnknownCard;
}

// The backend holds the price and the machine is told to vend.
bool approved(Plan plan) {
    return plan == Plan::Success || plan == Plan::VendFailure || plan == Plan::CommitRecovers ||
           plan == Plan::ResultTimeout;
}

// The machine sends a report after the approval (a time-out is no report).
bool reports(Plan plan) {
    return approved(plan) && plan != Plan::ResultTimeout;
}

// Where each kind of fault can strike in a cycle of this plan. A link or a process lost
// between the approval and the machine's report is left out on purpose: the daemon cannot
// know whether the product was dispensed and leaves the reservation to the backend, so no
// settlement could be expected of it.
std::vector<Phase> phases_for(FaultKind kind, Plan plan, FaultMix mix) {
    std::vector<Phase> phases;
    const auto add_if = [&phases](bool reached, Phase phase) {
        if (reached) {
            phases.push_back(phase);
        }
    };
    switch (kind) {
        case FaultKind::None: break;
        case FaultKind::GarbledLines:
            add_if(true, Phase::BeforeCard);
            add_if(reaches_offer(plan), Phase::WhileOffered);
            add_if(approved(plan), Phase::AfterApproval);
            break;
        case FaultKind::LinkDrop:
            add_if(true, Phase::BeforeCard);
            add_if(reaches_offer(plan), Phase::WhileOffered);
            add_if(reports(plan), Phase::AtReport);
            break;
        case FaultKind::ReaderUnplug: add_if(true, Phase::BeforeCard); break;
        case FaultKind::Kill:
            add_if(true, Phase::BeforeCard);
            add_if(reaches_offer(plan), Phase::WhileOffered);
            break;
        case FaultKind::Terminate:
            add_if(reaches_offer(plan), Phase::WhileOffered);
            add_if(approved(plan), Phase::AfterApproval);
            break;
        case FaultKind::BackendOutage:
            // A failed balance query costs the daemon its pause after an error.
            add_if(mix == FaultMix::Full, Phase::AtBalance);
            add_if(approved(plan), Phase::AtSelection);
            add_if(approved(plan), Phase::AtReport);
            break;
        case FaultKind::KillInCommitRetries: add_if(dispenses(plan), Phase::AtReport); break;
    }
    return phases;
}

std::array<double, kFaultKindCount> fault_weights(FaultMix mix, const FaultKinds& kinds) {
    std::array<double, kFaultKindCount> weights =
        mix == FaultMix::Fast ? kFastFaultWeights : kFullFaultWeights;
    for (std::size_t kind = 1; kind < kFaultKindCount; ++kind) {
        weights[kind] = kinds[kind] ? weights[kind] : 0;
    }
    return weights;
}

}  // namespace

FaultKinds every_fault_kind() noexcept {
    FaultKinds kinds{};
    kinds.fill(true);
    return kinds;
}

std::optional<FaultKinds> parse_fault_kinds(std::string_view list) {
    FaultKinds kinds{};
    kinds[0] = true;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        bool known = false;
        for (std::size_t kind = 1; kind < kFaultKindCount; ++kind) {
            if (fault_option_name(static_cast<FaultKind>(kind)) == name) {
                kinds[kind] = known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return kinds;
}

ScriptDraw::ScriptDraw(unsigned seed, FaultMix mix, const FaultKinds& kinds, int cycles)
    : random_(seed),
      mix_(mix),
      stretch_(std::max(1, cycles / 5)),
      plans_(kPlanWeights.begin(), kPlanWeights.end()) {
    const auto weights = fault_weights(mix, kinds);
    faults_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

CycleScript ScriptDraw::next(int cycle) {
    CycleScript script;
    script.plan = static_cast<Plan>(plans_(random_));
    // The few cycles past five whole stretches belong to the last one.
    const int stretch = std::min(cycle / stretch_, 4);
    script.fault = draw_fault(script.plan, mix_ == FaultMix::Fast || stretch % 2 == 1);
    return script;
}

Fault ScriptDraw::draw_fault(Plan plan, bool restarts) {
    Fault fault;
    fault.kind = static_cast<FaultKind>(faults_(random_));
    const auto phases = phases_for(fault.kind, plan, mix_);
    const bool restarts_daemon = fault.kind == FaultKind::Kill || fault.kind == FaultKind::Terminate ||
                                 fault.kind == FaultKind::KillInCommitRetries;
    if (phases.empty() || (restarts_daemon && !restarts)) {
        return Fault{};
    }
    fault.phase = phases[std::uniform_int_distribution<std::size_t>(0, phases.size() - 1)(random_)];
    if (fault.kind == FaultKind::BackendOutage) {
        fault.outage =
            static_cast<Outage>(std::uniform_int_distribution<std::size_t>(0, kOutageCount - 1)(random_));
        // Without a restart an unsettled vend waits for the daemon's next retry, half a minute
        // later: too slow for the fast mix.
        fault.then_killed = restarts && (mix_ == FaultMix::Fast || std::bernoulli_distribution(0.5)(random_));
    }
    return fault;
}

std::string_view plan_name(Plan plan) noexcept {
    switch (plan) {
        case Plan::Success: return "success";
        case Plan::VendFailure: return "vend failure";
        case Plan::Refusal: return "refusal (422)";
        case Plan::UnknownCard: return "unknown card";
        case Plan::CommitRecovers: return "commit 503, retried";
        case Plan::MachineEndsSession: return "machine ends session";
        case Plan::SelectionTimeout: return "selection time-out";
        case Plan::ResultTimeout: return "result time-out";
    }
    return "?";
}

std::string_view fault_kind_name(FaultKind kind) noexcept {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::GarbledLines: return "garbled lines";
        case FaultKind::LinkDrop: return "board link dropped";
        case FaultKind::ReaderUnplug: return "reader unplugged";
        case FaultKind::Kill: return "kill -9 and restart";
        case FaultKind::Terminate: return "SIGTERM and restart";
        case FaultKind::BackendOutage: return "backend outage";
        case FaultKind::KillInCommitRetries: return "kill -9 in commit retries";
    }
    return "?";
}

std::string_view fault_option_name(FaultKind kind) noexcept {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::GarbledLines: return "garbled";
        case FaultKind::LinkDrop: return "link-drop";
        case FaultKind::ReaderUnplug: return "reader-unplug";
        case FaultKind::Kill: return "kill";
        case FaultKind::Terminate: return "terminate";
        case FaultKind::BackendOutage: return "outage";
        case FaultKind::KillInCommitRetries: return "commit-kill";
    }
    return "?";
}

std::string_view phase_name(Phase phase) noexcept {
    switch (phase) {
        case Phase::BeforeCard: return "before the card";
        case Phase::AtBalance: return "at the balance";
        case Phase::WhileOffered: return "while offered";
        case Phase::AtSelection: return "at the reservation";
        case Phase::AfterApproval: return "after the approval";
        case Phase::AtReport: return "at the report";
    }
    return "?";
}

std::string_view outage_name(Outage outage) noexcept {
    switch (outage) {
        case Outage::ServerError: return "503";
        case Outage::Dropped: return "dropped";
        case Outage::AnswerLost: return "answer lost";
    }
    return "?";
}

}  // namespace plenko::soak
