/*
 * Records when the backend last succeeded and renders that state, together with the program's
 * identity, as Prometheus metric families. A success is stored on both clocks, and rendering reads
 * the wall time for the timestamp and the steady time for the age. Each family is declared before
 * its samples, and values that are still unknown leave their family without one.
 */
#include "plenko-core/src/ops/backend_metrics.hpp"

#include <string>

namespace plenko {

namespace {

// There is no default case, so a compiler that checks switches over enums can point out a new kind
// that has no label. The final return covers values outside the enum.
std::string_view name_of(ApiError::Kind kind) {
    switch (kind) {
        case ApiError::Kind::NotFound: return "NotFound";
        case ApiError::Kind::Unprocessable: return "Unprocessable";
        case ApiError::Kind::Forbidden: return "Forbidden";
        case ApiError::Kind::Http: return "Http";
        case ApiError::Kind::Transport: return "Transport";
    }
    return "?";
}

}  // namespace

double unix_seconds(WallClock::time_point at) noexcept {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

void BackendMetrics::succeeded(MetricsClock::time_point at) noexcept {
    // The two clocks share no epoch, so `at` cannot be converted directly. Its age on the steady
    // clock is subtracted from the wall clock instead: a success noted 3 s late gets the wall time
    // of 3 s ago. `reachable` is left for the caller to set.
    const auto ago = MetricsClock::now() - at;
    last_success = at;
    last_success_wall = WallClock::now() - std::chrono::duration_cast<WallClock::duration>(ago);
}

void render_program_facts(PrometheusText& out, const ProgramFacts& program) {
    out.family("plenko_build_info", PrometheusText::Type::Gauge,
               "Always 1; the labels name the program and the version that runs.");
    out.sample(1, {{"program", program.program}, {"version", program.version}});
    out.family(std::string(program.prefix) + "_start_time_seconds", PrometheusText::Type::Gauge,
               "When the program started, in seconds since the Unix epoch.");
    // The sample names no metric itself, so it has to follow the family it belongs to.
    out.sample(unix_seconds(program.started));
}

void render_backend_metrics(PrometheusText& out, std::string_view prefix, const BackendMetrics& backend,
                            MetricsClock::time_point now) {
    const std::string stem(prefix);
    out.family(stem + "_backend_errors_total", PrometheusText::Type::Counter,
               "Failed backend requests by error kind.");
    out.samples_per_variant<ApiError::Kind>("kind", backend.errors, name_of);

    out.family(stem + "_backend_reachable", PrometheusText::Type::Gauge,
               "1 when the backend answered the last request (a refusal is an answer), 0 when it did "
               "not answer or failed itself.");
    // Tests whether a value is known, not whether it is true: a known false is reported as 0, an
    // unknown one not at all.
    if (backend.reachable) {
        out.sample(*backend.reachable ? 1 : 0);
    }

    out.family(stem + "_backend_last_success_timestamp_seconds", PrometheusText::Type::Gauge,
               "When the backend last answered a request successfully, in seconds since the Unix epoch.");
    if (backend.last_success_wall) {
        out.sample(unix_seconds(*backend.last_success_wall));
    }

    out.family(stem + "_backend_success_age_seconds", PrometheusText::Type::Gauge,
               "Deprecated, use time() - " + stem +
                   "_backend_last_success_timestamp_seconds: seconds since the backend last answered "
                   "a request successfully, as of the file's last rewrite.");
    if (backend.last_success) {
        // A success noted after `now` was taken would give a negative age, so it counts as zero.
        const auto elapsed =
            now > *backend.last_success ? now - *backend.last_success : MetricsClock::duration::zero();
        out.sample(std::chrono::duration<double>(elapsed).count());
    }
}

}  // namespace plenko
