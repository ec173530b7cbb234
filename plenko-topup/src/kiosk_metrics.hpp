#pragma once

// The kiosk's counts for fleet monitoring and their rendering as a node_exporter textfile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plenko-core/src/ops/backend_metrics.hpp"

namespace plenko {

// How a top-up ended.
enum class TopupEnd : std::uint8_t { Succeeded, Failed, Unconfirmed, Cancelled };

// "succeeded", "failed", "unconfirmed" or "cancelled": the metrics' label and the log's word.
[[nodiscard]] std::string_view topup_state(TopupEnd end);

struct KioskMetrics {
    static constexpr std::size_t kTopupEnds = 4;
    static_assert(static_cast<std::size_t>(TopupEnd::Cancelled) + 1 == kTopupEnds, "one counter per TopupEnd");

    std::array<std::uint64_t, kTopupEnds> topups{};  // by TopupEnd
    BackendMetrics backend;

    void topup_ended(TopupEnd end) noexcept { ++topups[static_cast<std::size_t>(end)]; }
};

// plenko_topup_topups_total{state}, plenko_topup_backend_errors_total{kind},
// plenko_topup_backend_success_age_seconds.
[[nodiscard]] std::string render_metrics(const KioskMetrics& metrics, MetricsClock::time_point now);

}  // namespace plenko
