/*
 * Turns a snapshot of the daemon's counts into Prometheus text, one family after another in a
 * fixed order. A family() call opens a family with its name, type and help text, and the samples
 * written next belong to it, so the two must stay together and in that order. Nothing is kept
 * between calls, and the caller supplies the time.
 */
#include "plenko-mdb/src/daemon_metrics.hpp"

#include <string_view>

#include "plenko-core/src/ops/prometheus_text.hpp"

namespace plenko {

namespace {

// There is no default case, so compilers that check switches over enums can point out a new kind
// left unnamed. The question mark is reached only by a value outside the five.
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

std::string render_metrics(const DaemonMetrics& metrics, const ProgramFacts& program,
                           MetricsClock::time_point now) {
    PrometheusText out;
    render_program_facts(out, program);

    // Label values are the outcomes' names, as the log lines print them. A cycle that a stop
    // ended is never reported, so Stopped has no sample.
    out.family("plenko_mdb_cycles_total", PrometheusText::Type::Counter,
               "Vend cycles by how they ended: the outcome, or Error.");
    // The index doubles as the Outcome value, the same order in which cycle_ended() counts. The
    // error slot lies one past the last outcome, so the loop does not reach it.
    for (std::size_t i = 0; i < DaemonMetrics::kOutcomes; ++i) {
        if (const auto outcome = static_cast<Outcome>(i); outcome != Outcome::Stopped) {
            out.sample(metrics.cycles[i], {{"outcome", outcome_name(outcome)}});
        }
    }
    // Shares the family with the outcomes, so a sum over the label gives all reported cycles,
    // failed ones included.
    out.sample(metrics.cycles[DaemonMetrics::kErrorSlot], {{"outcome", "Error"}});
    out.family("plenko_mdb_cycle_errors_total", PrometheusText::Type::Counter,
               "Vend cycles ended by an error, by its kind.");
    out.samples_per_variant<PlenkoError::Kind>("kind", metrics.cycle_errors,
                                               [](PlenkoError::Kind kind) { return name_of(kind); });
    out.family("plenko_mdb_unknown_cards_total", PrometheusText::Type::Counter,
               "Cards the backend does not know (cycles that end as NoCard with a card read).");
    out.sample(metrics.unknown_cards);
    out.family("plenko_mdb_sold_cents_total", PrometheusText::Type::Counter,
               "Committed sales in the currency's smallest unit (cents).");
    out.sample(metrics.sold_cents);

    render_backend_metrics(out, "plenko_mdb", metrics.backend, now);

    out.family("plenko_mdb_link_resets_total", PrometheusText::Type::Counter,
               "Times the link to the MDB interface board was lost and opened again.");
    out.sample(metrics.link_resets);
    out.family("plenko_mdb_board_connected", PrometheusText::Type::Gauge,
               "1 while the link to the MDB interface board is up, 0 while it is lost.");
    out.sample(metrics.board_connected ? 1 : 0);
    out.family("plenko_mdb_reader_present", PrometheusText::Type::Gauge,
               "1 while the card reader answers, 0 while it is lost.");
    out.sample(metrics.reader_present ? 1 : 0);

    out.family("plenko_mdb_pending_settlements", PrometheusText::Type::Gauge,
               "Vend reservations whose commit or release the backend has not confirmed yet.");
    out.sample(metrics.pending_settlements);
    out.family("plenko_mdb_oldest_pending_settlement_timestamp_seconds", PrometheusText::Type::Gauge,
               "When the oldest settlement still owed was kept, in seconds since the Unix epoch; no "
               "sample while nothing is owed.");
    // Without a debt the family keeps its heading but has no sample; a zero would read as a
    // settlement kept in 1970.
    if (metrics.oldest_pending) {
        out.sample(unix_seconds(*metrics.oldest_pending));
    }
    return std::move(out).take();
}

}  // namespace plenko
