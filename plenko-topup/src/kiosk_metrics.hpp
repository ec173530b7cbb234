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
    static_assert(static_cast<std::size_t>(TopupEnd::Cancelled) + 1 == kTopupEnds,
                  "one counter per TopupEnd");

    std::array<std::uint64_t, kTopupEnds> topups{};  // by TopupEnd
    std::uint64_t topped_up_cents = 0;               // succeeded top-ups only
    bool reader_present = true;
    BackendMetrics backend;

    void topup_ended(TopupEnd end) noexcept { ++topups[static_cast<std::size_t>(end)]; }
};

// plenko_build_info, plenko_topup_start_time_seconds, plenko_topup_topups_total{state},
// plenko_topup_topped_up_cents_total, plenko_topup_reader_present and the backend's families.
[[nodiscard]] std::string render_metrics(const KioskMetrics& metrics, const ProgramFacts& program,
                                         MetricsClock::time_point now);

}  // namespace plenko
