/*
 * Turns what happens in the flow into log records, counters, status board updates and rewrites of
 * the metrics file. Results of the reader and the backend are compared with the last known state,
 * and only a change sets `watched_changed_`, which makes the next publish_if_due ask for a Watched
 * write instead of a Routine one. A top-up's end publishes by itself; after other events the
 * counters wait in memory until the caller publishes. The members are changed without a lock, so
 * the calls must all come from one thread.
 */
#include "plenko-topup/src/flow_report.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "plenko-core/src/ops/cli_options.hpp"
#include "plenko-topup/src/money.hpp"

namespace plenko {

namespace {

StatusBoard::WallTime wall_now() {
    return std::chrono::system_clock::now();
}

// One of the flow's standard-error lines, an error, with what is known of its top-up.
LogRecord failure_line(std::string message, std::string_view event, const TopupFacts& facts,
                       const ApiError& error) {
    LogRecord record = LogRecord::stderr_line(std::move(message), Priority::Err);
    record.field(fields::event, event).field(fields::reason, error.debug()).field(fields::uid, facts.uid);
    // Amount and key are left out while unknown: balance_failed passes facts that hold only the
    // uid.
    if (facts.amount) {
        record.field(fields::amount, cents_to_decimal(*facts.amount));
    }
    if (facts.key) {
        record.field(fields::uuid, *facts.key);
    }
    return record;
}

}  // namespace

FlowReport::FlowReport(std::shared_ptr<LogSink> log, std::shared_ptr<StatusBoard> status,
                       std::optional<std::filesystem::path> metrics_file)
    : log_(std::move(log)), status_(std::move(status)) {
    // Without a path the optional stays empty, and publish returns before it renders anything.
    if (metrics_file) {
        metrics_file_.emplace(std::move(*metrics_file));
    }
}

void FlowReport::reader_failed(const PlenkoError& error) {
    log_->write(LogRecord::stderr_line("topup error: " + error.display(), Priority::Err)
                    .field(fields::event, "card-read-failed")
                    .field(fields::reason, error.debug()));
    if (!reader_lost_) {
        reader_lost_ = true;
        metrics_.reader_present = false;
        // Only marks the change; the file is written when the flow next publishes.
        watched_changed_ = true;
        status_->reader_lost();
        log_->write(LogRecord::journal_only("card reader lost: " + error.display(), Priority::Warning)
                        .field(fields::event, "reader-lost")
                        .field(fields::reason, error.debug()));
    }
}

void FlowReport::reader_worked() {
    // The flag starts out false, so a first read that works reports nothing.
    if (reader_lost_) {
        reader_lost_ = false;
        metrics_.reader_present = true;
        watched_changed_ = true;
        status_->reader_back();
        log_->write(
            LogRecord::journal_only("card reader back", Priority::Info).field(fields::event, "reader-back"));
    }
}

void FlowReport::backend_succeeded() {
    metrics_.backend.succeeded(MetricsClock::now());
    backend_reachable(true);
    status_->backend_answered(wall_now());
}

void FlowReport::backend_failed(ApiError::Kind kind) {
    metrics_.backend.failed(kind);
    switch (kind) {
        // With these kinds the backend did answer, though with a refusal: the failure is counted,
        // yet the backend stays reachable.
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable:
        case ApiError::Kind::Forbidden:
            backend_reachable(true);
            status_->backend_answered(wall_now());
            break;
        // One such error is enough to mark the backend unreachable. The switch has no default, so
        // a new kind without a case would be counted but change neither the reachability nor the
        // board.
        case ApiError::Kind::Http:
        case ApiError::Kind::Transport:
            backend_reachable(false);
            status_->backend_unreachable(wall_now());
            break;
    }
}

void FlowReport::balance_failed(const Uid& uid, const ApiError& error, FlowClock::Duration took) {
    TopupFacts card;
    card.uid = uid;
    log_->write(
        failure_line("topup error: " + PlenkoError::api(error).display(), "balance-failed", card, error)
            .field(fields::balance_usec, took));
}

void FlowReport::intent_failed(const TopupFacts& facts, const ApiError& error) {
    LogRecord record = failure_line("topup_intent failed: " + error.display(), "intent-failed", facts, error);
    if (facts.intent_time) {
        record.field(fields::intent_usec, *facts.intent_time);
    }
    log_->write(record);
}

void FlowReport::status_failed(const TopupFacts& facts, const ApiError& error) {
    LogRecord record = failure_line("topup_status failed: " + error.display(), "status-failed", facts, error);
    if (facts.payment_time) {
        record.field(fields::payment_usec, *facts.payment_time);
    }
    log_->write(record);
}

void FlowReport::foreign_status(const TopupFacts& facts, std::string_view answered_uuid) {
    LogRecord record =
        LogRecord::journal_only("top-up status about another key ignored: asked " + facts.key.value_or("") +
                                    ", answered " + std::string(answered_uuid),
                                Priority::Warning);
    record.field(fields::event, "status-foreign").field(fields::uid, facts.uid);
    if (facts.key) {
        record.field(fields::uuid, *facts.key);
    }
    record.field(fields::answered_uuid, answered_uuid);
    log_->write(record);
}

void FlowReport::topup_ended(const TopupFacts& facts, TopupEnd end, std::string_view reason) {
    log_->write(topup_record(facts, end, reason));
    metrics_.topup_ended(end);
    // Money counts for succeeded top-ups alone: an Unconfirmed one of 1000 cents raises its
    // state's counter and leaves this sum as it was.
    if (end == TopupEnd::Succeeded && facts.amount) {
        metrics_.topped_up_cents += *facts.amount;
    }
    status_->topup_ended(topup_state(end), wall_now());
    // Comes last, so that the rewritten file already holds this top-up's counters.
    publish_metrics();
}

void FlowReport::publish_metrics() {
    publish(MetricsChange::Watched);
}

void FlowReport::publish_if_due() {
    publish(watched_changed_ ? MetricsChange::Watched : MetricsChange::Routine);
}

void FlowReport::backend_reachable(bool reachable) {
    metrics_.backend.reachable = reachable;
    // The two flags have opposite senses, so equal values mean a change. With
    // `backend_unreachable_` false, `reachable` true differs and nothing happens; `reachable`
    // false is equal, so the flag turns true and the change is marked.
    if (backend_unreachable_ == reachable) {
        backend_unreachable_ = !reachable;
        watched_changed_ = true;
    }
}

void FlowReport::publish(MetricsChange change) {
    const auto now = MetricsClock::now();
    // Returning here leaves `watched_changed_` set, so a change that could not go out yet is asked
    // for again at the next publish_if_due.
    if (!metrics_file_ || !metrics_file_->due(change, now)) {
        return;
    }
    // Cleared whatever the write's result; from here on publish_if_due asks as Routine until
    // something watched changes again.
    watched_changed_ = false;
    const ProgramFacts program{"plenko_topup", "plenko-topup", cli::version(), started_};
    const auto news = metrics_file_->write(render_metrics(metrics_, program, now), now);
    // Without news nothing is logged, so ordinary rewrites leave no trace in the journal.
    if (!news) {
        return;
    }
    if (news->kind == MetricsFile::News::Kind::Failing) {
        log_->write(LogRecord::journal_only("metrics file not written: " + news->text, Priority::Warning)
                        .field(fields::event, "metrics-failed"));
    } else {
        log_->write(LogRecord::journal_only("metrics file written again", Priority::Info)
                        .field(fields::event, "metrics-back"));
    }
}

}  // namespace plenko
