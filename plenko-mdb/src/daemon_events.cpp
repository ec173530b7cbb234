/*
 * Builds the log records for what happens to the daemon: cycles, lost and returned devices, and
 * settlements owed to the backend. Each function composes a message, picks a priority and attaches
 * journal fields, then returns the record; writing it is left to the caller. The choice between
 * stderr_line and journal_only decides whether the text also reaches standard error. A retry round
 * is the one event that yields a list of records, built from the same helpers as the single ones.
 */
#include "plenko-mdb/src/daemon_events.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

#include "plenko-core/src/config/config_describe.hpp"

namespace plenko {

namespace {

// Ties a phase to the journal field that carries its duration.
struct PhaseField {
    CyclePhase phase;
    FieldName name;
};

// The row's index must equal the phase's number. A row left out at the end would hold phase 0,
// Card, at a later index and stop the build at the assertion below.
constexpr std::array<PhaseField, kCyclePhases> kPhaseFields{{
    {CyclePhase::Card, "PLENKO_CARD_USEC"},
    {CyclePhase::Balance, "PLENKO_BALANCE_USEC"},
    {CyclePhase::Selection, "PLENKO_SELECTION_USEC"},
    {CyclePhase::Reserve, "PLENKO_RESERVE_USEC"},
    {CyclePhase::Dispense, "PLENKO_DISPENSE_USEC"},
    {CyclePhase::Settle, "PLENKO_SETTLE_USEC"},
}};
// Kept out of the table because it is not a phase: its value comes from the report's total, not
// from adding up the phases.
constexpr FieldName kCycleTime{"PLENKO_CYCLE_USEC"};
// Every phase has its journal field: each sits at its phase's place, so none is missing or twice.
static_assert(std::ranges::all_of(std::views::iota(std::size_t{0}, kCyclePhases),
                                  [](std::size_t i) {
                                      // With Balance and Selection swapped, index 1 would hold
                                      // phase 2 and the check would fail. It does not look at the
                                      // names, so a name beside the wrong phase still compiles.
                                      return static_cast<std::size_t>(kPhaseFields[i].phase) == i;
                                  }),
              "kPhaseFields lists the phases in their order");

// An absent value leaves the field out altogether; a value that is present but empty is still
// written.
void add_if(LogRecord& record, FieldName name, const std::optional<std::string>& value) {
    if (value) {
        record.field(name, *value);
    }
}

std::string seconds_text(std::chrono::seconds span) {
    return std::to_string(span.count()) + " s";
}

// Gives "commit of <uuid>" or "release of <uuid>", the start of the messages about a retried
// settlement.
std::string settlement_subject(const PendingSettlement& settlement) {
    return std::string(settlement_kind_name(settlement.kind)) + " of " + settlement.uuid;
}

// Gives settled, refused and deferred attempts the same set of fields, so that one query by UUID
// finds them all. The attempt's error is not among them; it appears in the message alone.
LogRecord settlement_record(std::string message, Priority priority, std::string_view event,
                            const SettlementAttempt& attempt) {
    return LogRecord::journal_only(std::move(message), priority)
        .field(fields::event, event)
        .field(fields::uuid, attempt.settlement.uuid)
        .field(fields::settlement, settlement_kind_name(attempt.settlement.kind))
        .field(fields::age_sec, attempt.age.count())
        .field(fields::attempts, attempt.settlement.attempts);
}

}  // namespace

// The serial text leaves out the baud rate. Whatever is not Serial is taken as Tcp, so a third
// kind of link needs its own branch here, or std::get throws.
std::string transport_text(const TransportConfig& transport) {
    if (const auto* serial = std::get_if<TransportConfig::Serial>(&transport.link)) {
        return "serial " + serial->path;
    }
    return "tcp " + std::get<TransportConfig::Tcp>(transport.link).addr;
}

std::string cycle_line(const Result<Outcome>& ended) {
    if (ended) {
        return "cycle: " + std::string(outcome_name(*ended));
    }
    return "error: " + ended.error().display();
}

// A failed cycle gets the outcome "Error", and its error text stands only in the message. The
// details from the report are added either way, so a failure still shows how far the cycle got.
LogRecord cycle_record(const Result<Outcome>& ended, const CycleReport& report) {
    // NoCard drops to Debug only if no card was read; NoCard with a uid stays at Info like the
    // other outcomes.
    Priority priority = Priority::Info;
    if (!ended) {
        priority = Priority::Err;
    } else if (*ended == Outcome::NoCard && !report.uid) {
        priority = Priority::Debug;
    }
    LogRecord record = LogRecord::stderr_line(cycle_line(ended), priority);
    record.field(fields::event, "cycle").field(fields::outcome, ended ? outcome_name(*ended) : "Error");
    add_if(record, fields::uid, report.uid);
    add_if(record, fields::item, report.item);
    add_if(record, fields::amount, report.amount);
    add_if(record, fields::uuid, report.uuid);
    // The reason is a plain string, so here empty means none, unlike the optional values above.
    if (!report.reason.empty()) {
        record.field(fields::reason, report.reason);
    }
    for (const PhaseField& phase : kPhaseFields) {
        // Tests whether the phase was reached, not how long it took: a duration of zero is still
        // recorded.
        if (const auto took = report.phase(phase.phase)) {
            record.field(phase.name, *took);
        }
    }
    record.field(kCycleTime, report.total);
    return record;
}

// A failed cycle's message also starts with "error: ", so the event field is what tells the two
// apart.
LogRecord board_retry_record(const PlenkoError& error) {
    return LogRecord::stderr_line("error: " + error.display(), Priority::Err)
        .field(fields::event, "board-retry");
}

// Only the event and the version become fields; the configuration is readable in the message
// alone. `facts` holds views and a reference, so what they point to must outlive the call.
LogRecord start_record(const StartFacts& facts) {
    const Config& config = facts.config;
    return LogRecord::journal_only("plenko-mdb " + std::string(facts.version) + " starting: configuration " +
                                       std::string(facts.config_path) + ", board over " +
                                       transport_text(config.transport) + ", card reader " +
                                       describe_card_reader(config.card_reader.kind) + ", backend " +
                                       describe_backend(config.ostrum.base_url) + ", pending settlements " +
                                       std::string(facts.settlement_store),
                                   Priority::Info)
        .field(fields::event, "start")
        .field(fields::version, facts.version);
}

// The error stands in the message for readers and in the reason field for queries.
LogRecord board_lost_record(const PlenkoError& error) {
    return LogRecord::journal_only("board lost: " + error.display(), Priority::Warning)
        .field(fields::event, "board-lost")
        .field(fields::reason, error.display());
}

// The same span appears twice: after 90 seconds the message ends in "90 s" and the field holds the
// bare number 90.
LogRecord board_back_record(std::chrono::seconds away) {
    return LogRecord::journal_only("board back after " + seconds_text(away), Priority::Notice)
        .field(fields::event, "board-back")
        .field(fields::away_sec, away.count());
}

LogRecord reader_lost_record() {
    return LogRecord::journal_only("card reader lost", Priority::Warning).field(fields::event, "reader-lost");
}

LogRecord reader_back_record(std::chrono::seconds away) {
    return LogRecord::journal_only("card reader back after " + seconds_text(away), Priority::Notice)
        .field(fields::event, "reader-back")
        .field(fields::away_sec, away.count());
}

LogRecord backend_unreachable_record(const ApiError& error) {
    return LogRecord::journal_only("backend unreachable: " + error.display(), Priority::Warning)
        .field(fields::event, "backend-unreachable")
        .field(fields::reason, error.display());
}

LogRecord backend_back_record(std::chrono::seconds away) {
    return LogRecord::journal_only("backend reachable again after " + seconds_text(away), Priority::Notice)
        .field(fields::event, "backend-back")
        .field(fields::away_sec, away.count());
}

// `error` is a view, which has to become a std::string before it can be joined to the text.
LogRecord metrics_failed_record(std::string_view error) {
    return LogRecord::journal_only("metrics file not written: " + std::string(error), Priority::Err)
        .field(fields::event, "metrics-failed")
        .field(fields::reason, error);
}

LogRecord metrics_back_record() {
    return LogRecord::journal_only("metrics file written again", Priority::Notice)
        .field(fields::event, "metrics-back");
}

// A keep_failure means the settlement would not survive a restart, hence Err instead of Warning.
// Both cases share the event "settlement-pending", so a query for lasting trouble must look at the
// priority too.
LogRecord settlement_kept_record(const std::string& uuid, SettlementKind kind,
                                 const std::optional<PlenkoError>& keep_failure) {
    const std::string subject = std::string(settlement_kind_name(kind)) + " of " + uuid;
    LogRecord record =
        keep_failure
            ? LogRecord::journal_only(subject + " pending, kept in memory only: " + keep_failure->display(),
                                      Priority::Err)
            : LogRecord::journal_only(subject + " pending: the backend did not take it", Priority::Warning);
    record.field(fields::event, "settlement-pending")
        .field(fields::uuid, uuid)
        .field(fields::settlement, settlement_kind_name(kind));
    return record;
}

// The records come out grouped as settled, refused, deferred and store errors, not in the order of
// the attempts. A round that did nothing gives an empty list.
std::vector<LogRecord> settlement_round_records(const RetryRound& round) {
    std::vector<LogRecord> records;
    for (const SettlementAttempt& attempt : round.settled) {
        records.push_back(settlement_record(
            settlement_subject(attempt.settlement) + " settled after " + seconds_text(attempt.age),
            Priority::Notice, "settlement-settled", attempt));
    }
    // Each refused attempt must carry its error, which is read here without a test; the same holds
    // for the deferred one below.
    for (const SettlementAttempt& attempt : round.refused) {
        records.push_back(settlement_record(settlement_subject(attempt.settlement) +
                                                " refused by the backend after " + seconds_text(attempt.age) +
                                                ", given up: " + attempt.error->display(),
                                            Priority::Warning, "settlement-refused", attempt));
    }
    // A round holds at most one deferred attempt, and its record is only Debug, so a long outage
    // does not fill the journal at higher priorities.
    if (round.deferred) {
        const SettlementAttempt& attempt = *round.deferred;
        records.push_back(settlement_record(settlement_subject(attempt.settlement) + " still pending after " +
                                                seconds_text(attempt.age) + ": " + attempt.error->display(),
                                            Priority::Debug, "settlement-deferred", attempt));
    }
    for (const PlenkoError& error : round.store_errors) {
        records.push_back(settlement_store_record(error));
    }
    return records;
}

// Also used for each store error of a retry round, so both paths give the same event and wording.
LogRecord settlement_store_record(const PlenkoError& error) {
    return LogRecord::journal_only("pending settlements: " + error.display(), Priority::Err)
        .field(fields::event, "settlement-store");
}

// The notice is the whole message, so it has to make sense without a prefix.
LogRecord settlement_store_mended_record(const std::string& notice) {
    return LogRecord::journal_only(notice, Priority::Err).field(fields::event, "settlement-store-recreated");
}

// Both paths stand only in the message; the reason is a field as well.
LogRecord settlement_store_set_aside_record(const std::string& path, const std::string& moved_to,
                                            const std::string& reason) {
    return LogRecord::journal_only("pending settlements at " + path + " damaged, set aside as " + moved_to +
                                       "; a fresh store is in use (" + reason + ")",
                                   Priority::Err)
        .field(fields::event, "settlement-store-set-aside")
        .field(fields::reason, reason);
}

// Empty item or amount texts become "unknown" in the message and in the fields alike, so neither
// shows a gap. The wording is "commit <uuid>" without "of", which is why settlement_subject is not
// used.
LogRecord settlement_lost_record(const PendingSettlement& settlement) {
    const std::string item = settlement.item.empty() ? "unknown" : settlement.item;
    const std::string amount = settlement.amount.empty() ? "unknown" : settlement.amount;
    return LogRecord::stderr_line("error: unsettled " + std::string(settlement_kind_name(settlement.kind)) +
                                      " " + settlement.uuid + " for item " + item + ", amount " + amount,
                                  Priority::Err)
        .field(fields::event, "settlement-unsettled")
        .field(fields::uuid, settlement.uuid)
        .field(fields::settlement, settlement_kind_name(settlement.kind))
        .field(fields::item, item)
        .field(fields::amount, amount)
        .field(fields::attempts, settlement.attempts);
}

}  // namespace plenko
