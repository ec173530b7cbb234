#pragma once

// The daemon's counts for fleet monitoring and their rendering as a node_exporter textfile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/backend_metrics.hpp"

namespace plenko {

// How a daemon cycle ended: its outcome, or Error when it ended with an error.
enum class CycleEnd : std::uint8_t { Committed, Denied, Released, NoCard, SessionTimeout, Error };

struct DaemonMetrics {
    static constexpr std::size_t kCycleEnds = 6;
    static constexpr std::size_t kErrorKinds = 5;
    static_assert(static_cast<std::size_t>(CycleEnd::Error) + 1 == kCycleEnds, "one counter per CycleEnd");
    static_assert(static_cast<std::size_t>(PlenkoError::Kind::Timeout) + 1 == kErrorKinds,
                  "one counter per PlenkoError::Kind");

    std::array<std::uint64_t, kCycleEnds> cycles{};         // by CycleEnd
    std::array<std::uint64_t, kErrorKinds> cycle_errors{};  // by PlenkoError::Kind
    BackendMetrics backend;
    std::uint64_t link_resets = 0;
    std::uint64_t pending_settlements = 0;  // a gauge: settlements not yet confirmed

    void cycle_ended(CycleEnd end) noexcept { ++cycles[static_cast<std::size_t>(end)]; }
    // Counts the cycle as ended by Error and the error by its kind.
    void cycle_failed(PlenkoError::Kind kind) noexcept {
        cycle_ended(CycleEnd::Error);
        ++cycle_errors[static_cast<std::size_t>(kind)];
    }
};

// plenko_mdb_cycles_total{outcome}, plenko_mdb_cycle_errors_total{kind},
// plenko_mdb_backend_errors_total{kind}, plenko_mdb_link_resets_total,
// plenko_mdb_pending_settlements, plenko_mdb_backend_success_age_seconds.
[[nodiscard]] std::string render_metrics(const DaemonMetrics& metrics, MetricsClock::time_point now);

}  // namespace plenko
