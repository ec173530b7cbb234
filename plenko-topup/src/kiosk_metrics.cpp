#include "plenko-core/src/ops/kiosk_metrics.hpp"

#include "plenko-core/src/ops/prometheus_text.hpp"

namespace plenko {

// The top-up states as the backend spells them.
std::string_view topup_state(TopupEnd end) {
    switch (end) {
        case TopupEnd::Succeeded: return "succeeded";
        case TopupEnd::Failed: return "failed";
        case TopupEnd::Unconfirmed: return "unconfirmed";
        case TopupEnd::Cancelled: return "cancelled";
    }
    return "?";
}

std::string render_metrics(const KioskMetrics& metrics, MetricsClock::time_point now) {
    PrometheusText out;
    out.family("plenko_topup_topups_total", PrometheusText::Type::Counter, "Top-ups by how they ended.");
    out.samples_per_variant<TopupEnd>("state", metrics.topups, topup_state);
    render_backend_metrics(out, "plenko_topup", metrics.backend, now);
    return std::move(out).take();
}

}  // namespace plenko
