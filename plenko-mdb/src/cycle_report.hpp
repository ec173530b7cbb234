#pragma once

// What one vend cycle did, as far as it got: the card, the vend, why it ended as it did, how
// long each phase took, and every answer the backend gave. The session fills it in; the
// daemon loop turns it into a journal entry, metrics and the service status, so that the
// session itself writes no log lines.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

enum class CyclePhase : std::uint8_t {
    Card,       // waiting for the reader
    Balance,    // asking the backend for the balance
    Selection,  // funds offered, waiting for the customer's choice
    Reserve,    // reserving the price at the backend
    Dispense,   // vend approved, waiting for the machine's report
    Settle,     // commit (with its retries) or release; stays the last phase
};
inline constexpr std::size_t kCyclePhases = 6;
static_assert(static_cast<std::size_t>(CyclePhase::Settle) + 1 == kCyclePhases,
              "kCyclePhases counts the phases; a report keeps one duration per phase");

struct CycleReport {
    using Clock = std::chrono::steady_clock;

    // One backend request, answered or not.
    struct BackendAnswer {
        std::optional<ApiError> error;  // nothing: a successful answer
        Clock::time_point at;           // when the answer (or the failure) came
    };

    std::optional<std::string> uid;     // the card, once one was read
    std::optional<std::string> item;    // the selected item, as the machine named it
    std::optional<std::string> amount;  // the price as reserved, decimal text
    std::optional<std::string> uuid;    // the vend's key, once a reservation was asked for
    std::string reason;                 // why a vend was denied, released or not selected
    std::array<std::optional<Clock::duration>, kCyclePhases> phases{};  // the phases reached
    Clock::duration total{};
    std::vector<BackendAnswer> backend;

    // A commit or release the backend did not take, kept for later, and the keeper's error
    // when it could not keep it durably.
    std::optional<SettlementKind> kept;
    std::optional<PlenkoError> keep_failure;

    // Records that `phase` ran from `since` until now, and returns now.
    Clock::time_point took(CyclePhase phase, Clock::time_point since) {
        const Clock::time_point now = Clock::now();
        phases[static_cast<std::size_t>(phase)] = now - since;
        return now;
    }
    [[nodiscard]] std::optional<Clock::duration> phase(CyclePhase which) const {
        return phases[static_cast<std::size_t>(which)];
    }
};

// Why the backend did not take a reservation, for the log: its refusal with the status, no
// answer at all, or no answer in time.
[[nodiscard]] std::string denial_reason(const ApiError& error);

}  // namespace plenko
