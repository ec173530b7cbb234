#pragma once

// What every plenko program's metrics file carries besides its own counts: which build runs
// and since when, and how the backend has been answering.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/prometheus_text.hpp"

namespace plenko {

using MetricsClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// How the backend has been answering, as both programs report it.
struct BackendMetrics {
    static constexpr std::size_t kKinds = 5;
    static_assert(static_cast<std::size_t>(ApiError::Kind::Transport) + 1 == kKinds,
                  "one error counter per ApiError::Kind");

    std::array<std::uint64_t, kKinds> errors{};  // by ApiError::Kind
    // Both clocks: the age must not jump with the wall clock, while the timestamp is what
    // Prometheus compares with time(), so that it keeps ageing when the file stops changing.
    std::optional<MetricsClock::time_point> last_success;
    std::optional<WallClock::time_point> last_success_wall;
    // Whether the last request got an answer (a refusal is one); nothing before the first.
    // Each program decides which failures mean the backend is away.
    std::optional<bool> reachable;

    void failed(ApiError::Kind kind) noexcept { ++errors[static_cast<std::size_t>(kind)]; }
    // `at` may lie in the past (an answer noted after the cycle that got it).
    void succeeded(MetricsClock::time_point at) noexcept;
};

// A timestamp as Prometheus writes them: seconds since the Unix epoch.
[[nodiscard]] double unix_seconds(WallClock::time_point at) noexcept;

// Who writes a metrics file: the metric prefix ("plenko_mdb"), the program's name and its
// version, and when it started.
struct ProgramFacts {
    std::string_view prefix;
    std::string_view program;
    std::string_view version;
    WallClock::time_point started;
};

// plenko_build_info{program,version} 1 and <prefix>_start_time_seconds.
void render_program_facts(PrometheusText& out, const ProgramFacts& program);

// <prefix>_backend_errors_total{kind}, <prefix>_backend_reachable (without a sample before the
// first answer), <prefix>_backend_last_success_timestamp_seconds and the deprecated
// <prefix>_backend_success_age_seconds (as of `now`), the last two without a sample before the
// first success.
void render_backend_metrics(PrometheusText& out, std::string_view prefix, const BackendMetrics& backend,
                            MetricsClock::time_point now);

}  // namespace plenko
