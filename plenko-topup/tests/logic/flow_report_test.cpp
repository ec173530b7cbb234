// What the flow reports besides the screen: its lines with their journal fields, one
// journal-only record per top-up, the reader coming and going, the metrics file and the
// status line.

#include "plenko-topup/src/flow_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-topup/tests/logic/flow_rig.hpp"
#include "testing/src/files/file_rewrites.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"
#include "testing/src/must.hpp"

namespace plenko {
namespace {

using flow_fakes::FlowRig;
using flow_fakes::ReaderStep;
using flow_fakes::RigOptions;
using testing::Endpoint;
using testing::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TopupScript;

const std::string kUid = "04A1B2C3";
// Each case below expects 1 for its own state in the metrics file and 0 for the other three, so a
// top-up counted twice or under two states fails.
const std::vector<std::string> kStates = {"succeeded", "failed", "unconfirmed", "cancelled"};

// Gives copies in the order recorded. A record without an event field reads as having an empty
// event, so asking for "" finds the records that name no event.
std::vector<LogRecord> records_of(const FlowRig& rig, std::string_view event) {
    std::vector<LogRecord> found;
    for (const LogRecord& record : rig.records()) {
        if (record.field_value(fields::event) == event) {
            found.push_back(record);
        }
    }
    return found;
}

// One way for a top-up to end: how the backend behaves, what the customer does, and what the
// journal record, the error line and the counter must then say.
struct EndCase {
    const char* name;
    std::function<void(testing::FakeOstrum&)> backend;
    // There are three cases: nothing lets the wait run out, an AmountMessage holding no amount is
    // a cancel, and 1000 is a choice that the records show as 10.00.
    std::optional<AmountMessage> choice;  // nothing: the amount wait runs out
    std::string state;
    std::string reason;  // empty: no PLENKO_REASON
    Priority priority;
    std::optional<std::string> line;  // the error line the top-up wrote on its way
    std::string line_event;
};

TEST(FlowReportTest, EveryTopupEndsWithOneJournalRecordItsCounterAndTheStatusLine) {
    // The states are captured by value because the returned function runs later, once the case's
    // rig exists and this call's parameter is gone.
    const auto script = [](std::vector<std::string> states) {
        return [states](testing::FakeOstrum& ostrum) {
            ostrum.set_topup_script(TopupScript{"pending", states, {}});
        };
    };
    const auto fault = [](Endpoint endpoint, Fault f) {
        return [endpoint, f](testing::FakeOstrum& ostrum) { ostrum.fail_always(endpoint, f); };
    };
    // The priority follows the state: an unconfirmed top-up, where the outcome of the payment is
    // not known, is a Warning, and the other three states are Info. A refused or failed request
    // also writes its own error line, whatever the top-up's final state.
    const EndCase cases[] = {
        {"cancel", script({"succeeded"}), AmountMessage{}, "cancelled", "cancel", Priority::Info, {}, {}},
        {"no choice in time", script({"succeeded"}), {}, "cancelled", "idle_timeout", Priority::Info, {}, {}},
        {"paid", script({"pending", "succeeded"}), 1000, "succeeded", "", Priority::Info, {}, {}},
        {"payment failed", script({"failed"}), 1000, "failed", "payment_failed", Priority::Info, {}, {}},
        {"still pending at the deadline",
         script({"pending"}),
         1000,
         "unconfirmed",
         "poll_timeout",
         Priority::Warning,
         {},
         {}},
        {"intent refused",
         fault(Endpoint::TopupIntent, Fault::respond(422, "amount above limit", "text/plain")), 1000,
         "failed", "intent_refused", Priority::Info, "topup_intent failed: unprocessable: amount above limit",
         "intent-failed"},
        {"intent unanswered and never made", fault(Endpoint::TopupIntent, Fault::respond(500)), 1000,
         "failed", "intent_not_made", Priority::Info, "topup_intent failed: http 500", "intent-failed"},
        {"intent unanswered and nothing heard of it",
         [](testing::FakeOstrum& ostrum) {
             // The intent fails as in the case before, but here the status request fails too. The
             // flow cannot learn whether the intent was made, so the top-up ends unconfirmed
             // instead of failed.
             ostrum.fail_always(Endpoint::TopupIntent, Fault::respond(500));
             ostrum.fail_always(Endpoint::TopupStatus, Fault::respond(502));
         },
         1000, "unconfirmed", "intent_unanswered", Priority::Warning, "topup_intent failed: http 500",
         "intent-failed"},
        {"status refused", fault(Endpoint::TopupStatus, Fault::respond(404)), 1000, "unconfirmed",
         "status_refused", Priority::Warning, "topup_status failed: not found", "status-failed"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and rig for each case keep the counters from adding up across cases.
        // The directory is declared before the rig, so it outlives the worker that writes the
        // metrics file in it.
        const testing::ScratchDir dir;
        RigOptions options;
        options.metrics_file = dir.file("plenko-topup.prom");
        FlowRig rig(options);
        rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
        c.backend(rig.ostrum());
        rig.start({ReaderStep::card(kUid)});
        // The amount wait must have begun before anything is sent or expired: expire_wait acts on
        // the wait in progress, and an earlier message could be discarded as stale.
        ASSERT_TRUE(rig.wait_for("wait 30s"));
        if (c.choice) {
            rig.send(*c.choice);
        } else {
            rig.expire_wait();
        }
        // A cancelled top-up goes straight back to the reader, whose one-card script is spent. The
        // others stop at an 8 s wait that nothing ends on the manual clock until the rig stops.
        // Either way the worker is blocked while the checks below read its records and file.
        ASSERT_TRUE(rig.wait_for(c.state == "cancelled" ? "reader waiting" : "wait 8s"));

        const auto intents = rig.requests_to(Endpoint::TopupIntent);
        // The key is taken from the request the backend received, so the record is checked against
        // what was really sent. Without a choice of amount no intent goes out, and the record must
        // then lack both the uuid and the intent's duration.
        const std::optional<std::string> key =
            intents.empty() ? std::nullopt : std::optional(intents[0].json_body().value("uuid", ""));
        // The first test asks whether a choice was made at all, the second whether it holds an
        // amount, so a time-out and a cancel both give an empty amount.
        const std::string amount = c.choice && *c.choice ? "10.00" : "";

        const auto topups = records_of(rig, "topup");
        ASSERT_EQ(topups.size(), 1U);
        const LogRecord& record = topups[0];
        EXPECT_EQ(record.channel(), Channel::JournalOnly);
        EXPECT_EQ(record.priority(), c.priority);
        EXPECT_THAT(record.message(), StartsWith("top-up " + c.state));
        EXPECT_EQ(record.field_value(fields::outcome), c.state);
        EXPECT_EQ(record.field_value(fields::reason), c.reason);
        EXPECT_EQ(record.has_field(fields::reason), !c.reason.empty());
        EXPECT_EQ(record.field_value(fields::uid), kUid);
        EXPECT_EQ(record.field_value(fields::amount), amount);
        EXPECT_EQ(record.field_value(fields::uuid), key.value_or(""));
        EXPECT_TRUE(record.has_field(fields::balance_usec));
        EXPECT_TRUE(record.has_field(fields::choice_usec));
        EXPECT_EQ(record.has_field(fields::intent_usec), key.has_value());

        // For a case without an error line the event is empty, so this looks for records that name
        // no event and expects none.
        const auto lines = records_of(rig, c.line_event);
        ASSERT_EQ(lines.size(), c.line ? 1U : 0U);
        if (c.line) {
            EXPECT_EQ(lines[0].message(), *c.line);
            EXPECT_EQ(lines[0].channel(), Channel::StandardError);
            EXPECT_EQ(lines[0].priority(), Priority::Err);
            EXPECT_EQ(lines[0].field_value(fields::uid), kUid);
            EXPECT_EQ(lines[0].field_value(fields::amount), "10.00");
            // A missing field reads as empty, so "?" makes the check fail if no intent was sent,
            // where an empty fallback would let it pass.
            EXPECT_EQ(lines[0].field_value(fields::uuid), key.value_or("?"));
            EXPECT_FALSE(lines[0].field_value(fields::reason).empty());
        }

        const auto metrics = testing::parse_prometheus_text(dir.read_file("plenko-topup.prom"));
        ASSERT_TRUE(metrics.has_value()) << metrics.error();
        for (const std::string& state : kStates) {
            EXPECT_EQ(metrics->value("plenko_topup_topups_total", {{"state", state}}),
                      state == c.state ? 1 : 0)
                << state;
        }
        EXPECT_THAT(rig.status_line(), HasSubstr("last top-up " + c.state + " "));
    }
}

// The first failure writes an error line and reports the reader lost; the second writes only its
// error line. The card read then brings the reader back, and the balance request it leads to meets
// the single 503.
TEST(FlowReportTest, ReaderAndBalanceFailuresAreErrorLinesWithFieldsAndTheReaderIsMissedOnce) {
    const testing::ScratchDir dir;
    RigOptions options;
    options.metrics_file = dir.file("plenko-topup.prom");
    FlowRig rig(options);
    rig.ostrum().add_card(kUid, "12.50");
    rig.ostrum().fail_next(Endpoint::Balance, Fault::respond(503));
    rig.start(
        {ReaderStep::failure("device gone"), ReaderStep::failure("device gone"), ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("reader waiting"));

    // "<priority> <event> <reason> | <message>", priorities by their syslog numbers.
    std::vector<std::string> seen;
    const auto records = rig.records();
    for (const LogRecord& record : records) {
        seen.push_back(std::to_string(static_cast<int>(record.priority())) + " " +
                       std::string(record.field_value(fields::event)) + " " +
                       std::string(record.field_value(fields::reason)) + " | " + record.message());
        EXPECT_EQ(record.channel(), record.message().starts_with("topup error: ") ? Channel::StandardError
                                                                                  : Channel::JournalOnly)
            << record.message();
    }
    // The whole list is compared, so the order counts and a second reader-lost record would fail.
    // The two spaces after reader-back surround its empty reason.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"(3 card-read-failed Transport("device gone") | topup error: transport: device gone)",
                  R"(4 reader-lost Transport("device gone") | card reader lost: transport: device gone)",
                  R"(3 card-read-failed Transport("device gone") | topup error: transport: device gone)",
                  "6 reader-back  | card reader back",
                  "3 balance-failed Http(503) | topup error: api: http 503",
              }));
    const LogRecord& balance = records.back();
    EXPECT_EQ(balance.field_value(fields::uid), kUid);
    EXPECT_TRUE(balance.has_field(fields::balance_usec));
    EXPECT_THAT(rig.status_line(), StartsWith("reader connected \xC2\xB7 backend unreachable since "));

    const auto metrics = testing::parse_prometheus_text(dir.read_file("plenko-topup.prom"));
    ASSERT_TRUE(metrics.has_value()) << metrics.error();
    EXPECT_EQ(metrics->value("plenko_topup_backend_errors_total", {{"kind", "Http"}}), 1);
    // A customer turned away by a failed balance request never reached the choice of an amount,
    // and must not count as a cancelled top-up.
    EXPECT_EQ(metrics->value("plenko_topup_topups_total", {{"state", "cancelled"}}), 0);
}

// An idle kiosk polls its reader over and over; its metrics file changes for what an operator
// watches (the reader going, a top-up's end), not for each poll.
TEST(FlowReportTest, AnIdleKioskRewritesItsMetricsForChangesNotForEachPoll) {
    const testing::ScratchDir dir;
    // The watch starts before the rig exists, so that the first write is counted too.
    auto rewrites = testing::must(testing::FileRewrites::watch(dir.file("plenko-topup.prom")));
    RigOptions options;
    options.metrics_file = dir.file("plenko-topup.prom");
    FlowRig rig(options);
    rig.start(std::vector<ReaderStep>(100, ReaderStep::no_card()));
    ASSERT_TRUE(rig.wait_for("reader waiting"));
    EXPECT_EQ(rewrites.count(), 1U);  // at the start

    // The failure causes the second rewrite and the first poll without a card the third; the last
    // poll changes nothing. The wait below counts from the start of the journal, hence 2.
    rig.add_reader_steps({ReaderStep::failure("device gone"), ReaderStep::no_card(), ReaderStep::no_card()});
    ASSERT_TRUE(rig.wait_for("reader waiting", 2));
    EXPECT_EQ(rewrites.count(), 3U);  // gone, and back
    rig.add_reader_steps(std::vector<ReaderStep>(100, ReaderStep::no_card()));
    ASSERT_TRUE(rig.wait_for("reader waiting", 3));
    EXPECT_EQ(rewrites.count(), 3U);
}

// The worker writes while the UI thread reads the line for the service manager.
TEST(StatusBoardTest, TheLineFollowsTheWorkerAcrossThreads) {
    StatusBoard board;
    EXPECT_EQ(board.line(), "reader connected \xC2\xB7 backend not asked yet \xC2\xB7 no top-up yet");

    const auto first_failure = std::chrono::system_clock::now();
    // At 75 s apart the two times differ even when shown to the minute, so the final check can
    // tell which one the line kept.
    const auto later = first_failure + std::chrono::seconds(75);
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            board.reader_lost();
            board.backend_answered(first_failure - std::chrono::seconds(1));
            board.reader_back();
        }
        // The loop ends with the reader back and the backend answering, so the calls from here on
        // decide the final line.
        board.reader_lost();
        board.backend_unreachable(first_failure);
        // A further failure must not move the start of the outage: the line still gives
        // first_failure.
        board.backend_unreachable(later);
        board.topup_ended("unconfirmed", later);
    });
    for (int i = 0; i < 200; ++i) {
        // The reader may be lost or back at this moment, so only the part common to both can be
        // checked.
        EXPECT_THAT(board.line(), StartsWith("reader "));
    }
    worker.join();
    EXPECT_EQ(board.line(), "reader lost \xC2\xB7 backend unreachable since " +
                                format_time_of_day(first_failure) + " \xC2\xB7 last top-up unconfirmed " +
                                format_time_of_day(later));
}

}  // namespace
}  // namespace plenko
