#pragma once

// What operators see of the running daemon besides its standard-error lines: journal entries
// for the cycles and for the changes of state between them (board, card reader, backend,
// pending settlements), the one-line status and the watchdog pings for the service manager,
// and the metrics file for node_exporter. The daemon loop tells it what happened; it decides
// what each audience hears.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/metrics_file.hpp"
#include "plenko-core/src/ops/notifier.hpp"
#include "plenko-core/src/ops/status_line.hpp"
#include "plenko-mdb/src/cycle_report.hpp"
#include "plenko-mdb/src/daemon_metrics.hpp"
#include "plenko-mdb/src/session.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"

namespace plenko {

class DaemonMonitor {
public:
    using Clock = std::chrono::steady_clock;
    // When the oldest settlement still owed was kept (seconds since the Unix epoch), if any.
    using OldestOwed = std::function<std::optional<std::int64_t>()>;

    // `log` outlives the monitor. Without `metrics_textfile` no metrics file is written.
    DaemonMonitor(LogSink& log, Notifier notifier, std::optional<std::filesystem::path> metrics_textfile,
                  OldestOwed oldest_owed = {});

    // Start-up is over: the board has agreed the money format and the reader is built.
    void ready(std::size_t pending);

    // A cycle ended; the report says what it did. Logs it, counts it and publishes the counts.
    void cycle_ended(const Result<Outcome>& ended, const CycleReport& report, std::size_t pending);
    // Whether the card reader's device is there, after each cycle; changes are logged.
    void reader_present(bool present);

    void board_lost(const PlenkoError& error);
    // A failed attempt to open the board again, on standard error as "error: <error>".
    void board_retry_failed(const PlenkoError& error);
    void board_back();

    // What a round of settlement retries did.
    void settlements_retried(const RetryRound& round);
    // What the settlement store found and mended on its own (a file deleted under it).
    void settlement_store_mended(const std::string& notice);
    // A damaged store file renamed beside itself at start, a fresh one in its place.
    void settlement_store_set_aside(const std::string& path, const std::string& moved_to,
                                    const std::string& reason);
    // Settlements that end with the process unsettled: one error line each, for an operator
    // to settle by hand.
    void settlements_lost(const std::vector<PendingSettlement>& owed);

    // Rewrites the metrics file (when configured) with the counts as they are now, if something
    // an operator watches changed since the last rewrite or the last one is old enough.
    void publish_metrics(std::size_t pending);

    // Tells the service manager's watchdog that the daemon is alive; cheap enough for every
    // turn of a wait.
    void alive() noexcept { notifier_.watchdog(); }

private:
    // Notes a backend answer (nothing for success) for the counts, the status and the log.
    void backend_answered(const std::optional<ApiError>& error, Clock::time_point at);
    void update_status(std::size_t pending);

    LogSink& log_;
    Notifier notifier_;
    std::optional<MetricsFile> metrics_file_;
    OldestOwed oldest_owed_;
    DaemonMetrics metrics_;
    WallClock::time_point started_ = WallClock::now();
    // Something an operator watches changed since the last rewrite of the metrics file.
    bool watched_changed_ = true;
    ServiceStatus status_;
    // When the board, the reader and the backend went away; nothing while they are there.
    std::optional<Clock::time_point> board_lost_at_;
    std::optional<Clock::time_point> reader_lost_at_;
    std::optional<Clock::time_point> backend_lost_at_;
};

}  // namespace plenko
