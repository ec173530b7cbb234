#pragma once

// The counters each program keeps for fleet monitoring, and their rendering as a
// node_exporter textfile. The programs count; rendering and writing the file happen after
// each cycle. Every label value is always rendered, zeros included, so that rates over a
// label that has not occurred yet are zero rather than missing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"

namespace plenko {

using MetricsClock = std::chrono::steady_clock;

// How the backend has been answering, as both programs report it.
struct BackendMetrics {
    static constexpr std::size_t kKinds = 5;  // ApiError::Kind's variants

    std::array<std::uint64_t, kKinds> errors{};  // by ApiError::Kind
    std::optional<MetricsClock::time_point> last_success;

    void failed(ApiError::Kind kind) noexcept { ++errors[static_cast<std::size_t>(kind)]; }
    void succeeded(MetricsClock::time_point at) noexcept { last_success = at; }
};

// How a daemon cycle ended: its outcome, or Error when it ended with an error.
enum class CycleEnd : std::uint8_t { Committed, Denied, Released, NoCard, SessionTimeout, Error };

struct DaemonMetrics {
    static constexpr std::size_t kCycleEnds = 6;
    static constexpr std::size_t kErrorKinds = 5;  // PlenkoError::Kind's variants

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

// How a top-up ended.
enum class TopupEnd : std::uint8_t { Succeeded, Failed, Unconfirmed, Cancelled };

// "succeeded", "failed", "unconfirmed" or "cancelled": the metrics' label and the log's word.
[[nodiscard]] std::string_view topup_state(TopupEnd end);

struct KioskMetrics {
    static constexpr std::size_t kTopupEnds = 4;

    std::array<std::uint64_t, kTopupEnds> topups{};  // by TopupEnd
    BackendMetrics backend;

    void topup_ended(TopupEnd end) noexcept { ++topups[static_cast<std::size_t>(end)]; }
};

// plenko_mdb_cycles_total{outcome}, plenko_mdb_cycle_errors_total{kind},
// plenko_mdb_backend_errors_total{kind}, plenko_mdb_link_resets_total,
// plenko_mdb_pending_settlements, plenko_mdb_backend_success_age_seconds.
[[nodiscard]] std::string render_metrics(const DaemonMetrics& metrics, MetricsClock::time_point now);

// plenko_topup_topups_total{state}, plenko_topup_backend_errors_total{kind},
// plenko_topup_backend_success_age_seconds.
[[nodiscard]] std::string render_metrics(const KioskMetrics& metrics, MetricsClock::time_point now);

}  // namespace plenko
