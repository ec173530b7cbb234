/*
 * Renders the kiosk's counters as the text of the metrics file: the program's facts, then the
 * kiosk's own families, then the backend's.
 */
#include "plenko-topup/src/kiosk_metrics.hpp"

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
    // Reached only by a value that is no enumerator, such as one made by a cast.
    return "?";
}

std::string render_metrics(const KioskMetrics& metrics, const ProgramFacts& program,
                           MetricsClock::time_point now) {
    PrometheusText out;
    render_program_facts(out, program);
    out.family("plenko_topup_topups_total", PrometheusText::Type::Counter, "Top-ups by how they ended.");
    // The array is indexed by the enumerator's value: index 0 counts Succeeded, index 3 Cancelled.
    out.samples_per_variant<TopupEnd>("state", metrics.topups, topup_state);
    out.family("plenko_topup_topped_up_cents_total", PrometheusText::Type::Counter,
               "Money topped up by succeeded top-ups, in cents.");
    out.sample(metrics.topped_up_cents);
    out.family("plenko_topup_reader_present", PrometheusText::Type::Gauge,
               "1 while the card reader answers, 0 while it is lost.");
    out.sample(metrics.reader_present ? 1 : 0);
    render_backend_metrics(out, "plenko_topup", metrics.backend, now);
    // Gives up the builder's text, so every family must have been added before this.
    return std::move(out).take();
}

}  // namespace plenko
