#pragma once

// What the top-up flow tells the world besides the screen: its standard-error lines (native
// journal entries with fields when standard error is the journal), the journal-only records
// of the card reader coming and going and of each top-up's end, the counters of the metrics
// file, and the facts behind the service manager's status line. The flow owns its report on
// the worker thread; only the log and the status board are shared with the UI thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/metrics_file.hpp"
#include "plenko-topup/src/flow_clock.hpp"
#include "plenko-topup/src/kiosk_metrics.hpp"
#include "plenko-topup/src/status_board.hpp"
#include "plenko-topup/src/topup_facts.hpp"

namespace plenko {

class FlowReport {
public:
    // `metrics_file`: where the counters go, rewritten whole at once after a change an operator
    // watches and otherwise every few seconds at most; nothing: nowhere.
    explicit FlowReport(std::shared_ptr<LogSink> log,
                        std::shared_ptr<StatusBoard> status = std::make_shared<StatusBoard>(),
                        std::optional<std::filesystem::path> metrics_file = std::nullopt);

    // A failed read is logged every time; the reader counts as lost from the first failure
    // after a working read until the next working read, and the journal hears of each change.
    void reader_failed(const PlenkoError& error);
    void reader_worked();

    // Every backend request's result, for the counters and the status line.
    template <class T>
    void backend(const std::expected<T, ApiError>& result) {
        if (result) {
            backend_succeeded();
        } else {
            backend_failed(result.error().kind());
        }
    }

    // The flow's three standard-error lines, with the top-up's fields.
    void balance_failed(const Uid& uid, const ApiError& error, FlowClock::Duration took);
    void intent_failed(const TopupFacts& facts, const ApiError& error);
    void status_failed(const TopupFacts& facts, const ApiError& error);
    // A status answer about the top-up `answered_uuid` instead of the one asked about; a
    // journal warning, since the poll goes on as if nothing had come.
    void foreign_status(const TopupFacts& facts, std::string_view answered_uuid);

    // The top-up's record, counter and status; the metrics file is rewritten at once.
    void topup_ended(const TopupFacts& facts, TopupEnd end, std::string_view reason);

    // Writes the metrics file (when there is one): now, or only when it is due, which an idle
    // kiosk asks after every poll of the reader.
    void publish_metrics();
    void publish_if_due();

    [[nodiscard]] const KioskMetrics& metrics() const noexcept { return metrics_; }

private:
    void backend_succeeded();
    void backend_failed(ApiError::Kind kind);
    void backend_reachable(bool reachable);
    void publish(MetricsChange change);

    std::shared_ptr<LogSink> log_;
    std::shared_ptr<StatusBoard> status_;
    std::optional<MetricsFile> metrics_file_;
    KioskMetrics metrics_;
    WallClock::time_point started_ = WallClock::now();
    // Something an operator watches (the reader, the backend's reachability) changed since the
    // last rewrite.
    bool watched_changed_ = false;
    bool reader_lost_ = false;
    bool backend_unreachable_ = false;
};

}  // namespace plenko
