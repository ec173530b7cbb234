/*
 * Turns what the daemon loop reports into log records, a status line for the service manager and a
 * metrics file. Events change the shared status_ and metrics_ fields; update_status() sends the
 * first, and publish_metrics() writes out the second when a rewrite is due. Between them stands
 * watched_changed_, which events set and a due rewrite clears. Each of the three lost-at times is
 * set from the first report of a loss until the return, so a repeated report of the same loss is
 * not logged again.
 */
#include "plenko-mdb/src/daemon_monitor.hpp"

#include <utility>

#include "plenko-core/src/money.hpp"
#include "plenko-core/src/ops/cli_options.hpp"
#include "plenko-mdb/src/daemon_events.hpp"

namespace plenko {

namespace {

// Cuts off fractions, so 59.9 s is reported as 59 s. The steady clock keeps the length right when
// the wall clock is set meanwhile.
std::chrono::seconds since(DaemonMonitor::Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(DaemonMonitor::Clock::now() - then);
}

// The committed price in cents; nothing for a price with more than two decimals, which no
// cent counter can hold exactly.
std::optional<std::uint64_t> price_in_cents(const std::optional<std::string>& amount) {
    if (!amount) {
        return std::nullopt;
    }
    // With two decimals, a price of 2.50 counts as 250 and one of 2.505 as nothing.
    auto cents = decimal_to_machine_units(*amount, 1, 2);
    return cents ? std::optional<std::uint64_t>(*cents) : std::nullopt;
}

}  // namespace

DaemonMonitor::DaemonMonitor(LogSink& log, Notifier notifier,
                             std::optional<std::filesystem::path> metrics_textfile, OldestOwed oldest_owed)
    : log_(log), notifier_(std::move(notifier)), oldest_owed_(std::move(oldest_owed)) {
    // Without a path metrics_file_ stays empty, and publish_metrics() returns at its first check.
    if (metrics_textfile) {
        metrics_file_.emplace(std::move(*metrics_textfile));
    }
}

void DaemonMonitor::ready(std::size_t pending) {
    notifier_.ready();
    update_status(pending);
    publish_metrics(pending);
}

void DaemonMonitor::cycle_ended(const Result<Outcome>& ended, const CycleReport& report,
                                std::size_t pending) {
    // In the order things happened: the backend's answers came during the cycle.
    for (const CycleReport::BackendAnswer& answer : report.backend) {
        backend_answered(answer.error, answer.at);
    }
    log_.write(cycle_record(ended, report));
    // A settlement kept in this cycle is logged together with any failure to store it; a store
    // failure without a kept settlement gets a record of its own.
    if (report.kept && report.uuid) {
        log_.write(settlement_kept_record(*report.uuid, *report.kept, report.keep_failure));
    } else if (report.keep_failure) {
        log_.write(settlement_store_record(*report.keep_failure));
    }

    if (ended) {
        metrics_.cycle_ended(*ended);
        if (*ended == Outcome::NoCard && report.uid) {
            ++metrics_.unknown_cards;
        }
        if (*ended == Outcome::Committed) {
            // A sale whose price cannot be converted adds 0 here but is still counted as Committed
            // above.
            metrics_.sold_cents += price_in_cents(report.amount).value_or(0);
        }
    } else {
        metrics_.cycle_failed(ended.error().kind());
    }
    // A poll that found no card is the one outcome nobody watches.
    if (!ended || *ended != Outcome::NoCard || report.uid) {
        watched_changed_ = true;
    }
    // Idle cycles say nothing about vends.
    if (report.uid || !ended) {
        // Polls without a card skip this, so the status line goes on showing the last real vend or
        // error, however many idle cycles follow.
        status_.last_outcome = ended ? std::string(outcome_name(*ended)) : std::string("Error");
        status_.last_at = ServiceStatus::WallTime::clock::now();
    }
    update_status(pending);
    publish_metrics(pending);
}

void DaemonMonitor::reader_present(bool present) {
    // Called after each cycle with the state as it is, so only the edges count: reader_lost_at_
    // tells whether the loss is already known. A reader that has been there from the start logs
    // nothing.
    if (!present && !reader_lost_at_) {
        reader_lost_at_ = Clock::now();
        log_.write(reader_lost_record());
    } else if (present && reader_lost_at_) {
        log_.write(reader_back_record(since(*reader_lost_at_)));
        reader_lost_at_.reset();
    }
    if (metrics_.reader_present != present) {
        metrics_.reader_present = present;
        watched_changed_ = true;
    }
}

void DaemonMonitor::board_lost(const PlenkoError& error) {
    if (!board_lost_at_) {
        board_lost_at_ = Clock::now();
        log_.write(board_lost_record(error));
        metrics_.board_connected = false;
        watched_changed_ = true;
        status_.link = ServiceStatus::Link::Lost;
        notifier_.status(format_status_line(status_));
    }
}

void DaemonMonitor::board_retry_failed(const PlenkoError& error) {
    log_.write(board_retry_record(error));
}

void DaemonMonitor::board_back() {
    ++metrics_.link_resets;
    metrics_.board_connected = true;
    watched_changed_ = true;
    // The loop announces a loss only when the cycle ended in an error. Without that there is no
    // start time and so no record of the outage's length, but the reset is still counted.
    if (board_lost_at_) {
        log_.write(board_back_record(since(*board_lost_at_)));
        board_lost_at_.reset();
    }
    status_.link = ServiceStatus::Link::Connected;
    notifier_.status(format_status_line(status_));
}

void DaemonMonitor::settlements_retried(const RetryRound& round) {
    const auto answered = [this](const SettlementAttempt& attempt) {
        backend_answered(attempt.error, Clock::now());
    };
    for (const SettlementAttempt& attempt : round.settled) {
        answered(attempt);
    }
    for (const SettlementAttempt& attempt : round.refused) {
        answered(attempt);
    }
    // Taken last, so the backend state that a round leaves behind is the one its deferred attempt
    // met.
    if (round.deferred) {
        answered(*round.deferred);
    }
    for (const LogRecord& record : settlement_round_records(round)) {
        log_.write(record);
    }
    // A deferred attempt alone refreshes the status line but does not publish the metrics, since
    // it leaves the debt as it was.
    if (!round.settled.empty() || !round.refused.empty() || round.deferred) {
        update_status(round.still_pending);
    }
    // What is owed changed between cycles: the file says so at once, not after the next poll,
    // which a stop may never let come.
    if (!round.settled.empty() || !round.refused.empty()) {
        watched_changed_ = true;
        publish_metrics(round.still_pending);
    }
}

void DaemonMonitor::settlement_store_mended(const std::string& notice) {
    log_.write(settlement_store_mended_record(notice));
}

void DaemonMonitor::settlement_store_set_aside(const std::string& path, const std::string& moved_to,
                                               const std::string& reason) {
    log_.write(settlement_store_set_aside_record(path, moved_to, reason));
}

void DaemonMonitor::settlements_lost(const std::vector<PendingSettlement>& owed) {
    for (const PendingSettlement& settlement : owed) {
        log_.write(settlement_lost_record(settlement));
    }
}

void DaemonMonitor::backend_answered(const std::optional<ApiError>& error, Clock::time_point at) {
    if (error) {
        metrics_.backend.failed(error->kind());
    } else {
        metrics_.backend.succeeded(at);
    }
    const auto wall_now = ServiceStatus::WallTime::clock::now();
    // An error answer need not be an outage: one that classify_failure() does not rate as such
    // counts as failed, yet the backend stays reachable.
    const bool outage = error && is_outage(classify_failure(*error));
    metrics_.backend.reachable = !outage;
    if (outage) {
        if (!backend_lost_at_) {
            // Uses the time of the answer and not of this call, because answers from a cycle are
            // handed over only after it has ended.
            backend_lost_at_ = at;
            watched_changed_ = true;
            log_.write(backend_unreachable_record(*error));
            status_.backend = ServiceStatus::Backend::Unreachable;
            status_.backend_since = wall_now;
        }
        // Leaves before the lines below, so further failures in the same outage keep backend_since
        // at its start. While the backend answers, each answer moves it forward.
        return;
    }
    if (backend_lost_at_) {
        log_.write(backend_back_record(since(*backend_lost_at_)));
        backend_lost_at_.reset();
        watched_changed_ = true;
    }
    status_.backend = ServiceStatus::Backend::Ok;
    status_.backend_since = wall_now;
}

void DaemonMonitor::update_status(std::size_t pending) {
    status_.pending = pending;
    notifier_.status(format_status_line(status_));
}

void DaemonMonitor::publish_metrics(std::size_t pending) {
    if (!metrics_file_) {
        return;
    }
    // Compared before due() is asked, so a changed count makes this very call a watched one. The
    // caller need not set the mark for it.
    if (pending != metrics_.pending_settlements) {
        metrics_.pending_settlements = pending;
        watched_changed_ = true;
    }
    const auto now = Clock::now();
    // Returning here leaves watched_changed_ set, so a change that has to wait is carried over to
    // the next call.
    if (!metrics_file_->due(watched_changed_ ? MetricsChange::Watched : MetricsChange::Routine, now)) {
        return;
    }
    watched_changed_ = false;
    // The callback is optional, and calling an empty std::function would throw. It is asked only
    // once a rewrite is due.
    const auto oldest = oldest_owed_ ? oldest_owed_() : std::nullopt;
    metrics_.oldest_pending =
        oldest ? std::optional(WallClock::time_point(std::chrono::seconds(*oldest))) : std::nullopt;
    const ProgramFacts program{"plenko_mdb", "plenko-mdb", cli::version(), started_};
    const auto news = metrics_file_->write(render_metrics(metrics_, program, now), now);
    // Most often there is nothing to say; a record is written only when write() returns news,
    // either that the file is failing or that it is back.
    if (news) {
        log_.write(news->kind == MetricsFile::News::Kind::Failing ? metrics_failed_record(news->text)
                                                                  : metrics_back_record());
    }
}

}  // namespace plenko
