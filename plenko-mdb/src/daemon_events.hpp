#pragma once

// The daemon's events as log records. A cycle's record carries exactly its standard-error line
// ("cycle: <outcome>" or "error: <error>") as its message, so that the journal and a terminal
// show the same text, with the cycle's details as journal fields; every other event here is for the journal
// alone. Priorities: errors err, lost devices and an unreachable backend warning, their return notice,
// outcomes info, and an idle cycle without a card debug.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/ops/log_record.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-mdb/src/cycle_report.hpp"
#include "plenko-mdb/src/session.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"

namespace plenko {

// The daemon's own journal fields, next to the shared ones in log_record.hpp.
namespace fields {
inline constexpr FieldName version{"PLENKO_VERSION"};
inline constexpr FieldName settlement{"PLENKO_SETTLEMENT"};  // "commit" or "release"
inline constexpr FieldName age_sec{"PLENKO_AGE_SEC"};        // since a settlement was kept
inline constexpr FieldName attempts{"PLENKO_ATTEMPTS"};      // retries of a settlement so far
inline constexpr FieldName away_sec{"PLENKO_AWAY_SEC"};      // how long a device or the backend was away
}  // namespace fields

// The line a cycle leaves on standard error, and the message of its journal entry: the one
// place where that text is made.
[[nodiscard]] std::string cycle_line(const Result<Outcome>& ended);

// A cycle's entry: the cycle line with what the report knows (card, item, amount, UUID,
// outcome, reason, the time each phase took).
[[nodiscard]] LogRecord cycle_record(const Result<Outcome>& ended, const CycleReport& report);
// A failed attempt to link the board again: "error: <error>", as standard error shows it.
[[nodiscard]] LogRecord board_retry_record(const PlenkoError& error);

// The board's link as the start record and the probe name it: "serial <path>" or "tcp <addr>".
[[nodiscard]] std::string transport_text(const TransportConfig& transport);

struct StartFacts {
    std::string_view version;
    std::string_view config_path;
    const Config& config;
    // Where owed settlements are kept: "in <path>" or "in memory only".
    std::string_view settlement_store;
};
[[nodiscard]] LogRecord start_record(const StartFacts& facts);

[[nodiscard]] LogRecord board_lost_record(const PlenkoError& error);
[[nodiscard]] LogRecord board_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord reader_lost_record();
[[nodiscard]] LogRecord reader_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord backend_unreachable_record(const ApiError& error);
[[nodiscard]] LogRecord backend_back_record(std::chrono::seconds away);
[[nodiscard]] LogRecord metrics_failed_record(std::string_view error);
// The first rewrite of the metrics file after failures.
[[nodiscard]] LogRecord metrics_back_record();

// A settlement the session left to be retried, and the store's error when it is kept in memory
// only.
[[nodiscard]] LogRecord settlement_kept_record(const std::string& uuid, SettlementKind kind,
                                               const std::optional<PlenkoError>& keep_failure);
// A failed write to the settlement store.
[[nodiscard]] LogRecord settlement_store_record(const PlenkoError& error);
// The store found its file deleted or replaced and made a fresh one.
[[nodiscard]] LogRecord settlement_store_mended_record(const std::string& notice);
// A damaged store file set aside at start.
[[nodiscard]] LogRecord settlement_store_set_aside_record(const std::string& path,
                                                          const std::string& moved_to,
                                                          const std::string& reason);
// A settlement the process ends without: "error: unsettled <kind> <uuid> for item <item>,
// amount <amount>", on standard error as well, so that an operator can settle it by hand.
[[nodiscard]] LogRecord settlement_lost_record(const PendingSettlement& settlement);

// What a retry round did: one entry per settled, refused and deferred attempt, and one per
// failed write to the store.
[[nodiscard]] std::vector<LogRecord> settlement_round_records(const RetryRound& round);

}  // namespace plenko
