// The monitor tells the journal about changes of state, not about every cycle that finds
// things unchanged: a reader, board or backend that stays away for hours leaves one entry when
// it goes and one when it is back.

#include "plenko-mdb/src/daemon_monitor.hpp"

#include "plenko-mdb/src/daemon_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/src/files/file_rewrites.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/journal/recording_sink.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"
#include "testing/src/must.hpp"
#include "testing/src/process/scoped_env.hpp"

namespace plenko {
namespace {

using Events = std::vector<std::pair<std::string, Priority>>;

// A cycle that got no further than the backend, which answered `answers` in turn.
CycleReport asked_the_backend(std::vector<std::optional<ApiError>> answers) {
    // Each entry stands for one backend call in order: nullopt for a call that succeeded, an
    // ApiError for one that failed. The time stamps are taken here, while the report is built, not
    // when the monitor receives it.
    CycleReport report;
    report.uid = "04A1B2C3";
    for (auto& answer : answers) {
        report.backend.push_back({std::move(answer), CycleReport::Clock::now()});
    }
    return report;
}

// Keeps the order of the records and leaves out those that also belong on standard error, so that
// tests can compare the two outputs separately.
Events journal_only_events(const testing::RecordingSink& sink) {
    Events events;
    for (const LogRecord& record : sink.records()) {
        if (record.channel() == Channel::JournalOnly) {
            events.emplace_back(std::string(record.field_value(fields::event)), record.priority());
        }
    }
    return events;
}

// Drives one monitor through outages and recoveries of backend, reader and board, then compares
// the journal-only events, the standard error lines and the counters. The calls build on each
// other: each one is judged against the state the earlier ones left.
TEST(DaemonMonitorTest, EachChangeOfStateIsLoggedOnceAndCounted) {
    // Has to come before Notifier::from_environment(), which could otherwise find the socket of a
    // service manager that runs the tests.
    const testing::ScopedEnvVar no_service_manager("NOTIFY_SOCKET", std::nullopt);
    testing::ScratchDir dir;
    testing::RecordingSink sink;
    DaemonMonitor monitor(sink, Notifier::from_environment(), dir.path() / "plenko-mdb.prom");
    const ApiError unreachable = ApiError::transport("Couldn't connect to server");
    const Result<Outcome> failed = std::unexpected(PlenkoError::api(unreachable));

    monitor.ready(0);
    // Three identical rounds must give one backend-unreachable and one reader-lost event, while
    // standard error still gets a line for each failed cycle.
    for (int i = 0; i < 3; ++i) {
        monitor.cycle_ended(failed, asked_the_backend({unreachable}), 0);
        monitor.reader_present(false);
    }
    // A refusal is an answer: the backend is back.
    monitor.cycle_ended(Outcome::Denied, asked_the_backend({std::nullopt, ApiError::unprocessable("no")}), 0);
    // A card the backend does not know is an answer as well, so the backend stays reachable and no
    // further event follows.
    monitor.cycle_ended(Outcome::NoCard, asked_the_backend({ApiError::not_found()}), 0);
    monitor.reader_present(true);
    monitor.reader_present(true);
    const PlenkoError closed = PlenkoError::mdb("connection closed");
    // The outage is reported three times before the board returns. It must count as one: a single
    // board-lost event, a single line on standard error and a link reset count of 1.
    monitor.board_lost(closed);
    monitor.board_retry_failed(closed);
    monitor.board_lost(closed);
    monitor.board_back();
    // A dispensed vend whose commit did not get through, settled by a later round.
    CycleReport dispensed = asked_the_backend({std::nullopt, std::nullopt, unreachable});
    dispensed.uuid = "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41";
    dispensed.kept = SettlementKind::Commit;
    // The first two calls succeeded and the third did not get through, so the backend counts as
    // gone a second time. That event comes first, followed by settlement-pending for the commit
    // that was kept.
    monitor.cycle_ended(failed, dispensed, 1);
    const SettlementAttempt settled{
        {.uuid = *dispensed.uuid, .kind = SettlementKind::Commit, .kept_at = 0, .attempts = 1},
        std::chrono::seconds(31),
        {}};
    RetryRound round;
    round.settled.push_back(settled);
    // No cycle ends here, yet a settled attempt shows that the backend answered. The round
    // therefore logs backend-back before settlement-settled.
    monitor.settlements_retried(round);

    const Events expected = {
        {"backend-unreachable", Priority::Warning}, {"reader-lost", Priority::Warning},
        {"backend-back", Priority::Notice},         {"reader-back", Priority::Notice},
        {"board-lost", Priority::Warning},          {"board-back", Priority::Notice},
        {"backend-unreachable", Priority::Warning}, {"settlement-pending", Priority::Warning},
        {"backend-back", Priority::Notice},         {"settlement-settled", Priority::Notice},
    };
    EXPECT_EQ(journal_only_events(sink), expected);
    // Six cycles ended and the board was lost once, which makes seven lines. Reader changes, the
    // failed board retry and the settlement round add none.
    EXPECT_EQ(sink.stderr_lines(), (std::vector<std::string>{
                                       "error: api: transport: Couldn't connect to server",
                                       "error: api: transport: Couldn't connect to server",
                                       "error: api: transport: Couldn't connect to server",
                                       "cycle: Denied",
                                       "cycle: NoCard",
                                       "error: mdb: connection closed",
                                       "error: api: transport: Couldn't connect to server",
                                   }));
    const LogRecord last = sink.records().back();
    EXPECT_EQ(last.message(), "commit of 0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41 settled after 31 s");
    EXPECT_EQ(last.field_value(fields::uuid), "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41");
    EXPECT_EQ(last.field_value(fields::age_sec), "31");

    // The pending gauge must take the number given here, 2, and not the 1 that came with the last
    // cycle.
    monitor.publish_metrics(2);
    const auto document = testing::parse_prometheus_text(dir.read_file("plenko-mdb.prom"));
    ASSERT_TRUE(document.has_value()) << document.error();
    // Three failures from the loop and the dispensed vend whose commit failed make 4. The
    // transport errors below add up the same way, from the one failed call in each of those
    // cycles.
    EXPECT_EQ(document->value("plenko_mdb_cycles_total", {{"outcome", "Error"}}), 4);
    EXPECT_EQ(document->value("plenko_mdb_backend_errors_total", {{"kind", "Transport"}}), 4);
    EXPECT_EQ(document->value("plenko_mdb_backend_errors_total", {{"kind", "Unprocessable"}}), 1);
    EXPECT_EQ(document->value("plenko_mdb_link_resets_total"), 1);
    EXPECT_EQ(document->value("plenko_mdb_pending_settlements"), 2);
}

// Without a store that outlives the process, what is still owed at a stop is written out, one
// line each, so that an operator can settle it by hand.
TEST(DaemonMonitorTest, SettlementsTheProcessEndsWithAreWrittenOutOneLineEach) {
    const testing::ScopedEnvVar no_service_manager("NOTIFY_SOCKET", std::nullopt);
    testing::RecordingSink sink;
    DaemonMonitor monitor(sink, Notifier::from_environment(), std::nullopt);
    // The second settlement has neither item nor amount, and its line must say "unknown" for both
    // rather than leave a gap.
    monitor.settlements_lost({
        {.uuid = "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41",
         .kind = SettlementKind::Commit,
         .item = "12",
         .amount = "1.50",
         .attempts = 3},
        {.uuid = "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a42", .kind = SettlementKind::Release},
    });
    EXPECT_EQ(
        sink.stderr_lines(),
        (std::vector<std::string>{
            "error: unsettled commit 0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41 for item 12, amount 1.50",
            "error: unsettled release 0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a42 for item unknown, amount unknown",
        }));
    const LogRecord first = sink.records().front();
    EXPECT_EQ(first.priority(), Priority::Err);
    EXPECT_EQ(first.field_value(fields::event), "settlement-unsettled");
    EXPECT_EQ(first.field_value(fields::settlement), "commit");
    EXPECT_EQ(first.field_value(fields::uuid), "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41");
    EXPECT_EQ(first.field_value(fields::item), "12");
    EXPECT_EQ(first.field_value(fields::amount), "1.50");
}

// What a cycle without a card looks like to the monitor: nothing read, nothing asked.
const Result<Outcome> kNoCard = Outcome::NoCard;

// Counts records on either channel, unlike journal_only_events, so a test that cares about the
// channel has to check it separately.
std::size_t count_events(const testing::RecordingSink& sink, std::string_view event) {
    std::size_t count = 0;
    for (const LogRecord& record : sink.records()) {
        count += record.field_value(fields::event) == event ? 1 : 0;
    }
    return count;
}

// An idle daemon polls the reader twice a second; the file is rewritten for what an operator
// watches, not for each poll.
TEST(DaemonMonitorTest, IdlePollsLeaveTheMetricsFileAloneAndWatchedChangesRewriteIt) {
    const testing::ScopedEnvVar no_service_manager("NOTIFY_SOCKET", std::nullopt);
    testing::ScratchDir dir;
    testing::RecordingSink sink;
    // The watch starts before the monitor exists, so that the write made by ready() is counted
    // too.
    auto rewrites = testing::must(testing::FileRewrites::watch(dir.file("plenko-mdb.prom")));
    std::optional<std::int64_t> oldest_owed;
    std::size_t owed = 0;
    // The callback reads oldest_owed by reference, so a value set later in the test reaches the
    // file. The variable is declared before the monitor and so outlives it.
    DaemonMonitor monitor(sink, Notifier::from_environment(), dir.path() / "plenko-mdb.prom",
                          [&oldest_owed] { return oldest_owed; });

    monitor.ready(0);
    EXPECT_EQ(rewrites.count(), 1U);
    // The polls repeat what the monitor already knows, so the file stays as it is. They are still
    // counted in memory and appear with the next rewrite.
    for (int i = 0; i < 200; ++i) {
        monitor.cycle_ended(kNoCard, CycleReport{}, 0);
        monitor.reader_present(true);
    }
    EXPECT_EQ(rewrites.count(), 1U);

    // The outcome is NoCard, as for an idle poll. The uid and the backend's NotFound are what set
    // this cycle apart as an unknown card.
    CycleReport unknown_card;
    unknown_card.uid = "04A1B2C3";
    unknown_card.backend.push_back({ApiError::not_found(), CycleReport::Clock::now()});
    CycleReport sold = asked_the_backend({std::nullopt, std::nullopt, std::nullopt});
    sold.amount = "1.50";
    // The steps run in this order on one monitor: the board has to be lost before it can come
    // back, and the reader stays absent from the third step to the end.
    const std::function<void()> watched[] = {
        [&] { monitor.cycle_ended(Outcome::NoCard, unknown_card, 0); },
        [&] { monitor.cycle_ended(Outcome::Committed, sold, 0); },
        [&] {
            // The change of state and the publishing after it must cost one rewrite together, not
            // two.
            monitor.reader_present(false);
            monitor.publish_metrics(0);
        },
        [&] {
            monitor.board_lost(PlenkoError::mdb("connection closed"));
            monitor.publish_metrics(0);
        },
        [&] {
            monitor.board_back();
            monitor.publish_metrics(0);
        },
        [&] {
            // The count is kept in a variable because the idle poll after this step has to pass
            // the same number. Passing 0 there would be a change of its own.
            owed = 1;
            oldest_owed = 1'765'000'000;
            monitor.cycle_ended(kNoCard, CycleReport{}, owed);
        },
    };
    // Starts at 1 for the write made by ready().
    std::size_t expected = 1;
    for (const auto& change : watched) {
        change();
        // Each change must add exactly one rewrite, and the idle poll after it none.
        EXPECT_EQ(rewrites.count(), ++expected);
        monitor.cycle_ended(kNoCard, CycleReport{}, owed);
        EXPECT_EQ(rewrites.count(), expected) << "an idle poll after a change";
    }

    // The NoCard total expected below is 207: 200 idle polls, the unknown card, the cycle that
    // reports the owed settlement, and the idle polls after the first five changes.
    const auto document = testing::parse_prometheus_text(dir.read_file("plenko-mdb.prom"));
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(document->value("plenko_mdb_unknown_cards_total"), 1);
    // The idle poll after the last change is not in the file yet: it waits for the next rewrite.
    EXPECT_EQ(document->value("plenko_mdb_cycles_total", {{"outcome", "NoCard"}}), 200 + 1 + 1 + 5);
    // The amount "1.50" of the one committed cycle, in cents.
    EXPECT_EQ(document->value("plenko_mdb_sold_cents_total"), 150);
    EXPECT_EQ(document->value("plenko_mdb_reader_present"), 0);
    EXPECT_EQ(document->value("plenko_mdb_board_connected"), 1);
    EXPECT_EQ(document->value("plenko_mdb_pending_settlements"), 1);
    EXPECT_EQ(document->value("plenko_mdb_oldest_pending_settlement_timestamp_seconds"), 1'765'000'000);
}

// A folder that is missing or in the way fails every rewrite; the journal hears of each cause
// once and of the recovery once, not of every cycle.
TEST(DaemonMonitorTest, AFailingMetricsFileIsLoggedOncePerCauseAndItsRecoveryOnce) {
    const testing::ScopedEnvVar no_service_manager("NOTIFY_SOCKET", std::nullopt);
    testing::ScratchDir dir;
    testing::RecordingSink sink;
    // The folder is deliberately not created yet, so the write made by ready() already fails.
    const auto folder = dir.path() / "node-exporter";
    DaemonMonitor monitor(sink, Notifier::from_environment(), folder / "plenko-mdb.prom");
    const Result<Outcome> denied = Outcome::Denied;
    // Denied cycles are used because idle polls do not prompt a rewrite. The monitor has to keep
    // trying during these cycles, or it would not notice that the folder has appeared.
    const auto vend_cycles = [&] {
        for (int i = 0; i < 20; ++i) {
            monitor.cycle_ended(denied, asked_the_backend({std::nullopt, ApiError::unprocessable("no")}), 0);
        }
    };

    monitor.ready(0);
    vend_cycles();
    EXPECT_EQ(count_events(sink, "metrics-failed"), 1U);
    std::filesystem::create_directories(folder);
    // The first write that succeeds logs the recovery, and the cycles after it stay silent.
    vend_cycles();
    EXPECT_EQ(count_events(sink, "metrics-back"), 1U);
    EXPECT_TRUE(std::filesystem::exists(folder / "plenko-mdb.prom"));
    // A file where the folder should be: another cause.
    std::filesystem::remove_all(folder);
    // The path now runs through a regular file, which fails with "not a directory" instead of "no
    // such file or directory". The folder has to be removed first, as a file cannot take the name
    // of an existing directory.
    dir.write_file("node-exporter", "");
    vend_cycles();
    // The counts run over the whole test: one failure for each of the two causes, and still only
    // the one recovery from before.
    EXPECT_EQ(count_events(sink, "metrics-failed"), 2U);
    EXPECT_EQ(count_events(sink, "metrics-back"), 1U);

    std::vector<Priority> priorities;
    for (const LogRecord& record : sink.records()) {
        // Matching the prefix rather than the two known names means that any further metrics event
        // would lengthen the list and fail the comparison below.
        if (record.field_value(fields::event).starts_with("metrics-")) {
            EXPECT_EQ(record.channel(), Channel::JournalOnly);
            priorities.push_back(record.priority());
        }
    }
    EXPECT_EQ(priorities, (std::vector<Priority>{Priority::Err, Priority::Notice, Priority::Err}));
}

}  // namespace
}  // namespace plenko
