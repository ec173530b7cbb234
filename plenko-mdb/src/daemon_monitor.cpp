#include "plenko-mdb/src/daemon_monitor.hpp"

#include <utility>

#include "plenko-core/src/ops/textfile.hpp"
#include "plenko-mdb/src/daemon_events.hpp"

namespace plenko {

namespace {

std::chrono::seconds since(DaemonMonitor::Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(DaemonMonitor::Clock::now() - then);
}

CycleEnd cycle_end(Outcome outcome) {
    switch (outcome) {
        case Outcome::Committed: return CycleEnd::Committed;
        case Outcome::Denied: return CycleEnd::Denied;
        case Outcome::Released: return CycleEnd::Released;
        // A cycle that a stop ended is not reported at all.
        case Outcome::NoCard:
        case Outcome::Stopped: return CycleEnd::NoCard;
        case Outcome::SessionTimeout: return CycleEnd::SessionTimeout;
    }
    return CycleEnd::Error;
}

}  // namespace

DaemonMonitor::DaemonMonitor(LogSink& log, Notifier notifier,
                             std::optional<std::filesystem::path> metrics_textfile)
    : log_(log), notifier_(std::move(notifier)), metrics_textfile_(std::move(metrics_textfile)) {}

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
    if (report.kept && report.uuid) {
        log_.write(settlement_kept_record(*report.uuid, *report.kept, report.keep_failure));
    } else if (report.keep_failure) {
        log_.write(settlement_store_record(*report.keep_failure));
    }

    if (ended) {
        metrics_.cycle_ended(cycle_end(*ended));
    } else {
        metrics_.cycle_failed(ended.error().kind());
    }
    // Idle cycles say nothing about vends.
    if (report.uid || !ended) {
        status_.last_outcome = ended ? std::string(outcome_name(*ended)) : std::string("Error");
        status_.last_at = ServiceStatus::WallTime::clock::now();
    }
    update_status(pending);
    publish_metrics(pending);
}

void DaemonMonitor::reader_present(bool present) {
    if (!present && !reader_lost_at_) {
        reader_lost_at_ = Clock::now();
        log_.write(reader_lost_record());
    } else if (present && reader_lost_at_) {
        log_.write(reader_back_record(since(*reader_lost_at_)));
        reader_lost_at_.reset();
    }
}

void DaemonMonitor::board_lost(const PlenkoError& error) {
    if (!board_lost_at_) {
        board_lost_at_ = Clock::now();
        log_.write(board_lost_record(error));
        status_.link = ServiceStatus::Link::Lost;
        notifier_.status(format_status_line(status_));
    }
}

void DaemonMonitor::board_retry_failed(const PlenkoError& error) {
    log_.write(board_retry_record(error));
}

void DaemonMonitor::board_back() {
    ++metrics_.link_resets;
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
    if (round.deferred) {
        answered(*round.deferred);
    }
    for (const LogRecord& record : settlement_round_records(round)) {
        log_.write(record);
    }
    if (!round.settled.empty() || !round.refused.empty() || round.deferred) {
        update_status(round.still_pending);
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
    if (error && is_outage(classify_failure(*error))) {
        if (!backend_lost_at_) {
            backend_lost_at_ = at;
            log_.write(backend_unreachable_record(*error));
            status_.backend = ServiceStatus::Backend::Unreachable;
            status_.backend_since = wall_now;
        }
        return;
    }
    if (backend_lost_at_) {
        log_.write(backend_back_record(since(*backend_lost_at_)));
        backend_lost_at_.reset();
    }
    status_.backend = ServiceStatus::Backend::Ok;
    status_.backend_since = wall_now;
}

void DaemonMonitor::update_status(std::size_t pending) {
    status_.pending = pending;
    notifier_.status(format_status_line(status_));
}

void DaemonMonitor::publish_metrics(std::size_t pending) {
    if (!metrics_textfile_) {
        return;
    }
    metrics_.pending_settlements = pending;
    // Readers never see half a file; a power cut may leave it empty until the next cycle,
    // which is cheaper than flushing an SD card after every cycle.
    const auto written = replace_file_atomically(*metrics_textfile_, render_metrics(metrics_, Clock::now()),
                                                 Durability::Unsynced);
    if (!written && written.error().text != metrics_failure_) {
        metrics_failure_ = written.error().text;
        log_.write(metrics_failed_record(metrics_failure_));
    } else if (written) {
        metrics_failure_.clear();
    }
}

}  // namespace plenko
