#pragma once

// The daemon's counts for fleet monitoring and their rendering as a node_exporter textfile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/backend_metrics.hpp"
#include "plenko-mdb/src/session.hpp"

namespace plenko {

struct DaemonMetrics {
    // One count per outcome of the session, and one after them for cycles ended by an error.
    static constexpr std::size_t kOutcomes = static_cast<std::size_t>(Outcome::Stopped) + 1;
    static constexpr std::size_t kErrorSlot = kOutcomes;
    static constexpr std::size_t kErrorKinds = 5;
    static_assert(static_cast<std::size_t>(PlenkoError::Kind::Timeout) + 1 == kErrorKinds,
                  "one counter per PlenkoError::Kind");

    std::array<std::uint64_t, kOutcomes + 1> cycles{};      // by Outcome, then errors
    std::array<std::uint64_t, kErrorKinds> cycle_errors{};  // by PlenkoError::Kind
    BackendMetrics backend;
    std::uint64_t link_resets = 0;
    std::uint64_t unknown_cards = 0;  // cards the backend does not know, also counted as NoCard
    std::uint64_t sold_cents = 0;     // committed sales in the currency's smallest unit
    bool board_connected = true;
    bool reader_present = true;
    std::uint64_t pending_settlements = 0;  // a gauge: settlements not yet confirmed
    std::optional<WallClock::time_point> oldest_pending;

    void cycle_ended(Outcome outcome) noexcept { ++cycles[static_cast<std::size_t>(outcome)]; }
    // Counts the cycle as ended by an error and the error by its kind.
    void cycle_failed(PlenkoError::Kind kind) noexcept {
        ++cycles[kErrorSlot];
        ++cycle_errors[static_cast<std::size_t>(kind)];
    }
};

// plenko_build_info, plenko_mdb_start_time_seconds, plenko_mdb_cycles_total{outcome},
// plenko_mdb_cycle_errors_total{kind}, plenko_mdb_unknown_cards_total, plenko_mdb_sold_cents_total,
// the backend's families, plenko_mdb_link_resets_total, plenko_mdb_board_connected,
// plenko_mdb_reader_present, plenko_mdb_pending_settlements and
// plenko_mdb_oldest_pending_settlement_timestamp_seconds.
[[nodiscard]] std::string render_metrics(const DaemonMetrics& metrics, const ProgramFacts& program,
                                         MetricsClock::time_point now);

}  // namespace plenko
