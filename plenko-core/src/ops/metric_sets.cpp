/*
 * Turns the counter structs of the daemon and the kiosk into Prometheus text. Each render_metrics
 * overload fills a local PrometheusText family by family, and the samples must directly follow
 * their family() call, because a sample takes the name of the family started last. Arrays indexed
 * by enum value become one labelled sample per slot, through per_variant and the name_of
 * overloads, while the backend figures share one routine under a prefix for each program. No state
 * is kept between calls, and the caller's time serves only to compute the age of the last success.
 */
#include "plenko-core/src/ops/metric_sets.hpp"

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
    // Reached only by a value outside the enumerators, such as one cast from a slot index past the
    // last variant. With no default case above, a compiler that warns about unhandled enumerators
    // can point at this switch when a variant is added.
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

// Gives per_variant the same overload name for this enum. The overloads have to stand above that
// template: argument-dependent lookup does not search the unnamed namespace, so a later one would
// not be found.
std::string_view name_of(TopupEnd end) {
    return topup_state(end);
}

// One sample per variant of Enum, labelled with the variant's name.
template <class Enum, std::size_t N>
void per_variant(PrometheusText& out, std::string_view label, const std::array<std::uint64_t, N>& counts) {
    // The slot index doubles as the enum value: slot 1 of the cycle counts is labelled by
    // CycleEnd(1), "Denied". This needs enumerators that count up from zero without gaps and an N
    // equal to their number; a smaller N would leave variants out.
    for (std::size_t i = 0; i < N; ++i) {
        out.sample(counts[i], {{label, name_of(static_cast<Enum>(i))}});
    }
}

void render_backend(PrometheusText& out, std::string_view prefix, const BackendMetrics& backend,
                    MetricsClock::time_point now) {
    const std::string errors = std::string(prefix) + "_backend_errors_total";
    out.family(errors, PrometheusText::Type::Counter, "Failed backend requests by error kind.");
    per_variant<ApiError::Kind>(out, "kind", backend.errors);

    // Without a success since start there is no age to report; the family stays, empty.
    const std::string age = std::string(prefix) + "_backend_success_age_seconds";
    out.family(age, PrometheusText::Type::Gauge,
               "Seconds since the backend last answered a request successfully.");
    if (backend.last_success) {
        // A success recorded after the caller took `now` would give a negative age, so it counts
        // as zero.
        const auto elapsed =
            now > *backend.last_success ? now - *backend.last_success : MetricsClock::duration::zero();
        // Fractions are kept: 1500 ms is written as 1.5.
        out.sample(std::chrono::duration<double>(elapsed).count());
    }
}

}  // namespace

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

std::string render_metrics(const DaemonMetrics& metrics, MetricsClock::time_point now) {
    PrometheusText out;
    out.family("plenko_mdb_cycles_total", PrometheusText::Type::Counter,
               "Vend cycles by how they ended: the outcome, or Error.");
    per_variant<CycleEnd>(out, "outcome", metrics.cycles);
    out.family("plenko_mdb_cycle_errors_total", PrometheusText::Type::Counter,
               "Vend cycles ended by an error, by its kind.");
    // cycle_failed raises both the Error outcome and one slot here, so the kinds add up to that
    // outcome as long as failures are counted through it.
    per_variant<PlenkoError::Kind>(out, "kind", metrics.cycle_errors);
    render_backend(out, "plenko_mdb", metrics.backend, now);
    out.family("plenko_mdb_link_resets_total", PrometheusText::Type::Counter,
               "Times the link to the MDB interface board was lost and opened again.");
    out.sample(metrics.link_resets);
    out.family("plenko_mdb_pending_settlements", PrometheusText::Type::Gauge,
               "Vend reservations whose commit or release the backend has not confirmed yet.");
    out.sample(metrics.pending_settlements);
    // take() can be called only on an rvalue, hence the move; it hands over the text without
    // copying it.
    return std::move(out).take();
}

std::string render_metrics(const KioskMetrics& metrics, MetricsClock::time_point now) {
    PrometheusText out;
    out.family("plenko_topup_topups_total", PrometheusText::Type::Counter, "Top-ups by how they ended.");
    per_variant<TopupEnd>(out, "state", metrics.topups);
    render_backend(out, "plenko_topup", metrics.backend, now);
    return std::move(out).take();
}

}  // namespace plenko
