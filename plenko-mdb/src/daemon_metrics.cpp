#include "plenko-core/src/ops/daemon_metrics.hpp"

#include <string_view>

#include "plenko-core/src/ops/prometheus_text.hpp"

namespace plenko {

namespace {

// Label values are the variant names, as the log lines print them.
std::string_view name_of(CycleEnd end) {
    switch (end) {
        case CycleEnd::Committed: return "Committed";
        case CycleEnd::Denied: return "Denied";
        case CycleEnd::Released: return "Released";
        case CycleEnd::NoCard: return "NoCard";
        case CycleEnd::SessionTimeout: return "SessionTimeout";
        case CycleEnd::Error: return "Error";
    }
    return "?";
}

std::string_view name_of(PlenkoError::Kind kind) {
    switch (kind) {
        case PlenkoError::Kind::Config: return "Config";
        case PlenkoError::Kind::Api: return "Api";
        case PlenkoError::Kind::Transport: return "Transport";
        case PlenkoError::Kind::Mdb: return "Mdb";
        case PlenkoError::Kind::Timeout: return "Timeout";
    }
    return "?";
}

}  // namespace

std::string render_metrics(const DaemonMetrics& metrics, MetricsClock::time_point now) {
    PrometheusText out;
    out.family("plenko_mdb_cycles_total", PrometheusText::Type::Counter,
               "Vend cycles by how they ended: the outcome, or Error.");
    out.samples_per_variant<CycleEnd>("outcome", metrics.cycles, [](CycleEnd end) { return name_of(end); });
    out.family("plenko_mdb_cycle_errors_total", PrometheusText::Type::Counter,
               "Vend cycles ended by an error, by its kind.");
    out.samples_per_variant<PlenkoError::Kind>("kind", metrics.cycle_errors,
                                               [](PlenkoError::Kind kind) { return name_of(kind); });
    render_backend_metrics(out, "plenko_mdb", metrics.backend, now);
    out.family("plenko_mdb_link_resets_total", PrometheusText::Type::Counter,
               "Times the link to the MDB interface board was lost and opened again.");
    out.sample(metrics.link_resets);
    out.family("plenko_mdb_pending_settlements", PrometheusText::Type::Gauge,
               "Vend reservations whose commit or release the backend has not confirmed yet.");
    out.sample(metrics.pending_settlements);
    return std::move(out).take();
}

}  // namespace plenko
