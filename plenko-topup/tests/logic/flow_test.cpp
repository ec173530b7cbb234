/*
 * Drives complete top-up cycles through FlowRig and compares the ordered journal of screens,
 * pauses, waits and log lines with an exact expected list, then checks the requests that reached
 * the fake service. Most tests set up cards and faults first, start the flow, wait for a journal
 * entry that shows where it has stopped, and only then tap or expire the wait. That order matters
 * because the flow runs on its own thread and discards taps that arrive before a wait begins. The
 * helpers pay, until_waiting and concat build the common part of a paid cycle, so a test spells
 * out just what follows the waiting screen.
 */
#include "plenko-topup/src/flow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plenko-topup/tests/logic/flow_rig.hpp"

namespace plenko {
namespace {

using flow_fakes::ClockKind;
using flow_fakes::FlowRig;
using flow_fakes::ReaderStep;
using flow_fakes::RigOptions;
using testing::Endpoint;
using testing::Fault;
using testing::TopupScript;
using Entries = std::vector<std::string>;
using namespace std::chrono_literals;

// As a count of seconds this still fits a signed 64-bit integer, but it overflows once it is
// converted to a finer tick such as nanoseconds or added to a time point.
constexpr std::uint64_t kUnrepresentable = std::numeric_limits<std::int64_t>::max();

const std::string kUid = "04A1B2C3";
// No test registers this uid with add_card, so the balance query for it leads to the unknown-card
// notice.
const std::string kUnknownUid = "DEADBEEF";

// Presents a card with 12.50 on it, chooses `amount` on the amount screen and returns what the
// flow did up to the start of the result pause, where it then waits.
Entries pay(FlowRig& rig, AmountMessage amount) {
    // The card has to exist before start(), because the flow asks for the balance as soon as the
    // reader delivers the uid.
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.start({ReaderStep::card(kUid)});
    // EXPECT is used because ASSERT macros return without a value and do not compile in a function
    // that returns Entries. After a timeout the entries are still returned, so the caller's
    // comparison shows how far the flow got.
    EXPECT_TRUE(rig.wait_for("wait 30s"));
    rig.send(amount);
    // On the manual clock the flow stays in this wait until a message or expire_wait() ends it, so
    // the entries read next cannot grow in the meantime. Callers must therefore keep the 8 s
    // result screen of test_config().
    EXPECT_TRUE(rig.wait_for("wait 8s"));
    return rig.entries();
}

// The entries of a cycle from the card to the waiting screen, for `amount` chosen.
Entries until_waiting(std::uint64_t amount) {
    // The journal shows the amount as it was tapped, before it is bounded: a tap of 0 appears as
    // "-> amount 0" although 1.00 is what gets sent.
    return {"show_idle", "show_balance(Ada Lovelace, 12.50)", "wait 30s",
            "-> amount " + std::to_string(amount), "set_screen(Waiting)"};
}

Entries concat(Entries head, const Entries& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(FlowTest, PollsTheReaderUntilACardThenCancelGoesBackToIdleAtOnce) {
    FlowRig rig;
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    // Each empty read costs one 150 ms pause, so two of them give the two pauses expected below.
    // Once the script is used up the reader journals "reader waiting", which marks the end of the
    // cycle under test.
    rig.start({ReaderStep::no_card(), ReaderStep::no_card(), ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait 30s"));
    rig.send(std::nullopt);
    ASSERT_TRUE(rig.wait_for("reader waiting"));

    EXPECT_EQ(rig.entries(),
              (Entries{"show_idle", "pause 150ms", "pause 150ms", "show_balance(Ada Lovelace, 12.50)",
                       "wait 30s", "-> cancel", "show_idle", "reader waiting"}));
    const auto balance = rig.requests_to(Endpoint::Balance);
    // Three reads but one request: an empty read must not reach the service.
    ASSERT_EQ(balance.size(), 1U);
    EXPECT_EQ(balance[0].param("uid"), kUid);
    EXPECT_TRUE(rig.requests_to(Endpoint::TopupIntent).empty());
}

TEST(FlowTest, ACardWithoutAHolderIsGreetedWithAnEmptyName) {
    FlowRig rig;
    rig.ostrum().add_card(kUid, "0.40");
    rig.start({ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait 30s"));
    // Entry 0 is show_idle. Having waited for "wait 30s" guarantees that entry 1 is there to be
    // read.
    EXPECT_EQ(rig.entries()[1], "show_balance(, 0.40)");
}

// A failed read ends the cycle, so show_idle appears again after each one-second pause. Two
// failures in a row show that the second is handled like the first.
TEST(FlowTest, FailedReadsAreLoggedAndRetriedOncePerSecond) {
    FlowRig rig;
    rig.start({ReaderStep::failure("device gone"), ReaderStep::failure("device gone")});
    ASSERT_TRUE(rig.wait_for("reader waiting"));
    EXPECT_EQ(rig.entries(), (Entries{"show_idle", "log: topup error: transport: device gone", "pause 1s",
                                      "show_idle", "log: topup error: transport: device gone", "pause 1s",
                                      "show_idle", "reader waiting"}));
}

// After a failed query the flow goes back to the reader instead of asking again for the same card.
// The script holds a single card, so one log line and one pause are expected even though the fault
// is permanent.
TEST(FlowTest, FailedBalanceQueriesAreLoggedAndNeverShowTheAmountScreen) {
    const struct {
        Fault fault;
        std::string line;
    } cases[] = {
        {Fault::respond(500), "log: topup error: api: http 500"},
        {Fault::respond(403), "log: topup error: api: forbidden"},
        {Fault::respond(422, "card blocked", "text/plain"),
         "log: topup error: api: unprocessable: card blocked"},
        {Fault::respond(200, R"({"data":{"holder":"Ada"}})"), "log: topup error: api: transport: "},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
        rig.ostrum().fail_always(Endpoint::Balance, c.fault);
        rig.start({ReaderStep::card(kUid)});
        ASSERT_TRUE(rig.wait_for("reader waiting"));
        Entries entries = rig.entries();
        ASSERT_EQ(entries.size(), 5U) << c.line;
        // For the body without a balance, the text after "transport: " is not fixed by the table,
        // so only the start of the line is checked. Putting the table's text in its place then
        // lets the whole list be compared exactly.
        EXPECT_THAT(entries[1], ::testing::StartsWith(c.line));
        entries[1] = c.line;
        EXPECT_EQ(entries, (Entries{"show_idle", c.line, "pause 1s", "show_idle", "reader waiting"}));
    }
}

// An empty AmountMessage already means cancel, so it cannot also stand for no tap at all; tap_sent
// tells the two apart.
TEST(FlowTest, UnknownCardNoticeStaysForTheResultPauseOrUntilATap) {
    const struct {
        const char* name;
        AmountMessage tap;
        bool tap_sent;
        std::string ended;
    } cases[] = {
        {"a tile pressed", 500, true, "-> amount 500"},
        {"a cancel", std::nullopt, true, "-> cancel"},
        {"nobody taps", std::nullopt, false, "-> timed out"},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.start({ReaderStep::card(kUnknownUid)});
        ASSERT_TRUE(rig.wait_for("wait 8s")) << c.name;
        if (c.tap_sent) {
            rig.send(c.tap);
        } else {
            // With no message in the channel, the wait ends only when the manual clock lets its
            // deadline pass.
            rig.expire_wait();
        }
        ASSERT_TRUE(rig.wait_for("reader waiting")) << c.name;
        EXPECT_EQ(rig.entries(), (Entries{"show_idle", "show_unknown_card", "wait 8s", c.ended, "show_idle",
                                          "reader waiting"}))
            << c.name;
        // A tile pressed on the notice just dismisses it. The 500 must not be carried over into a
        // payment for a card the service does not know.
        EXPECT_TRUE(rig.requests_to(Endpoint::TopupIntent).empty()) << c.name;
    }
}

// A timeout leads to the same place as a cancel, back to idle with no intent, but the journal
// tells them apart as "-> timed out" and "-> cancel".
TEST(FlowTest, NoChoiceWithinTheIdleTimeoutIsACancel) {
    for (const std::uint64_t idle : {0, 30}) {
        RigOptions options;
        options.config.idle_timeout_secs = idle;
        FlowRig rig(options);
        rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
        rig.start({ReaderStep::card(kUid)});
        const std::string wait = "wait " + std::to_string(idle) + "s";
        ASSERT_TRUE(rig.wait_for(wait));
        // With a timeout of 0 the wait is already over when it starts and ends by itself, so there
        // is nothing to expire.
        if (idle > 0) {
            rig.expire_wait();
        }
        ASSERT_TRUE(rig.wait_for("reader waiting"));
        EXPECT_EQ(rig.entries(), (Entries{"show_idle", "show_balance(Ada Lovelace, 12.50)", wait,
                                          "-> timed out", "show_idle", "reader waiting"}));
        EXPECT_TRUE(rig.requests_to(Endpoint::TopupIntent).empty());
    }
}

// The configured bounds are 100 and 5000 cents, and a choice outside them is moved to the nearer
// bound instead of being refused. So 99 is sent as 1.00 and gives 12.50 + 1.00 = 13.50, while 5001
// is sent as 50.00 and gives 62.50. The largest 64-bit value checks that bounding happens before
// any arithmetic could wrap.
TEST(FlowTest, ChosenAmountIsBoundedAndPaidWithANewKey) {
    const struct {
        std::uint64_t chosen;
        std::string sent;
        std::string balance_after;
    } cases[] = {
        {0, "1.00", "13.50"},
        {99, "1.00", "13.50"},
        {100, "1.00", "13.50"},
        {1250, "12.50", "25.00"},
        {5000, "50.00", "62.50"},
        {5001, "50.00", "62.50"},
        {std::numeric_limits<std::uint64_t>::max(), "50.00", "62.50"},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        EXPECT_EQ(pay(rig, c.chosen), concat(until_waiting(c.chosen),
                                             {"show_result(Success, " + c.balance_after + ")", "wait 8s"}))
            << c.chosen;
        rig.expire_wait();
        ASSERT_TRUE(rig.wait_for("reader waiting"));

        const auto intents = rig.requests_to(Endpoint::TopupIntent);
        ASSERT_EQ(intents.size(), 1U);
        const auto body = intents[0].json_body();
        EXPECT_EQ(body.value("amount", ""), c.sent);
        EXPECT_EQ(body.value("uid", ""), kUid);
        const std::string key = body.value("uuid", "");
        // The pattern is a version 4 UUID in lower case: the third group starts with 4 and the
        // fourth with 8, 9, a or b.
        EXPECT_THAT(key, ::testing::MatchesRegex(
                             "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        const auto statuses = rig.requests_to(Endpoint::TopupStatus);
        ASSERT_EQ(statuses.size(), 1U);
        // The status query has to name the key the intent was sent with, as that is what ties the
        // answer to this payment.
        EXPECT_EQ(statuses[0].path, "/topup/" + key);
    }
}

// Each query consumes one scripted state. Only the exact words "succeeded" and "failed" end the
// polling; "FAILED" or "succeeded " with a trailing space counts as still pending. A failed top-up
// shows no balance, even though the script supplies 25.00.
TEST(FlowTest, PollsUntilAnExactTerminalState) {
    const struct {
        const char* name;
        std::vector<std::string> states;
        std::string result;
        std::size_t queries;
    } cases[] = {
        {"succeeded at once", {"succeeded"}, "show_result(Success, 25.00)", 1},
        {"pending three times",
         {"pending", "processing", "pending", "succeeded"},
         "show_result(Success, 25.00)",
         4},
        {"failed", {"requires_action", "failed"}, "show_result(Failed, )", 2},
        {"states are case-sensitive",
         {"FAILED", "Succeeded", "succeeded ", "failed"},
         "show_result(Failed, )",
         4},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.ostrum().set_topup_script(TopupScript{"pending", c.states, "25.00"});
        Entries expected = until_waiting(1250);
        // Pauses lie between queries, with none before the first or after the last, so four
        // queries give three pauses of 2 s.
        for (std::size_t i = 1; i < c.queries; ++i) {
            expected.push_back("pause 2s");
        }
        expected.push_back(c.result);
        expected.push_back("wait 8s");
        EXPECT_EQ(pay(rig, 1250), expected) << c.name;
        EXPECT_EQ(rig.requests_to(Endpoint::TopupStatus).size(), c.queries) << c.name;
    }
}

// The main thread may look at the payment at any time: from the moment its intent is sent until
// its outcome is known it names the top-up's key, card and amount, before and after nothing.
TEST(FlowTest, APaymentIsInFlightFromItsIntentUntilItsOutcome) {
    FlowRig rig;
    rig.ostrum().set_topup_script(TopupScript{"pending", {"succeeded"}, "25.00"});
    // Holding back the status answer keeps the payment open long enough for this thread to look at
    // it before the outcome clears it.
    rig.ostrum().fail_next(Endpoint::TopupStatus, Fault::delayed(300ms));
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.start({ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait 30s"));
    // The customer is still choosing here, so a balance query alone does not put a payment in
    // flight.
    EXPECT_EQ(rig.payment().pending(), std::nullopt);

    rig.send(1250);
    // Balance, intent and the status query that is still being answered.
    ASSERT_TRUE(rig.ostrum().wait_for_request_count(3, 5s));
    const auto intents = rig.requests_to(Endpoint::TopupIntent);
    ASSERT_EQ(intents.size(), 1U);
    const auto pending = rig.payment().pending();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->key, intents[0].json_body()["uuid"].get<std::string>());
    EXPECT_EQ(pending->uid, kUid);
    EXPECT_EQ(pending->amount, 1250U);

    ASSERT_TRUE(rig.wait_for("wait 8s"));
    // The result pause starts after the outcome is known, so the payment must already be cleared
    // when "wait 8s" appears.
    EXPECT_EQ(rig.payment().pending(), std::nullopt);
}

// The top-up still counts as a success when its balance is missing or null. The text is left empty
// rather than filled with a sum worked out by the kiosk.
TEST(FlowTest, SucceededWithoutABalanceShowsAnEmptyText) {
    for (const auto member : {TopupScript::BalanceMember::Absent, TopupScript::BalanceMember::Null}) {
        FlowRig rig;
        TopupScript script;
        script.balance_member = member;
        rig.ostrum().set_topup_script(script);
        EXPECT_EQ(pay(rig, 1000), concat(until_waiting(1000), {"show_result(Success, )", "wait 8s"}));
    }
}

// These 4xx answers are definite refusals: no top-up was made, so there is no key worth asking
// about and the customer sees the error at once. Server errors and lost answers leave that open
// and are handled differently in the next test.
TEST(FlowTest, RefusedIntentIsAnErrorWithoutAnyStatusQuery) {
    const struct {
        Fault fault;
        std::string line;
    } cases[] = {
        {Fault::respond(422, "amount above limit", "text/plain"),
         "log: topup_intent failed: unprocessable: amount above limit"},
        {Fault::respond(404), "log: topup_intent failed: not found"},
        {Fault::respond(403), "log: topup_intent failed: forbidden"},
        {Fault::respond(400), "log: topup_intent failed: http 400"},
        {Fault::respond(401), "log: topup_intent failed: http 401"},
        {Fault::respond(409), "log: topup_intent failed: http 409"},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.ostrum().fail_always(Endpoint::TopupIntent, c.fault);
        EXPECT_EQ(pay(rig, 1000), concat(until_waiting(1000), {c.line, "show_result(Error, )", "wait 8s"}));
        EXPECT_TRUE(rig.requests_to(Endpoint::TopupStatus).empty());
    }
}

// The intent's answer is lost or unusable after the customer has seen the waiting screen: the
// top-up may exist and the customer may be paying, so the flow asks about the key it sent
// instead of telling the customer to try again, which would make a second intent.
TEST(FlowTest, AnIntentWhoseAnswerIsLostIsFollowedByItsStatus) {
    const struct {
        const char* name;
        std::function<void(testing::FakeOstrum&)> backend;
        std::string intent_line;  // the start of the "topup_intent failed: " line
        Entries after_line;       // what follows it up to the result pause
        std::string outcome;
        std::string reason;
    } cases[] = {
        {"made, its answer lost on the way, then paid",
         [](testing::FakeOstrum& ostrum) {
             // The client sends a request once more when a kept-alive connection closes unanswered.
             ostrum.fail_next(Endpoint::TopupIntent, Fault::lose_answer(), 2);
             ostrum.set_topup_script(TopupScript{"pending", {"pending", "succeeded"}, "22.50"});
         },
         "log: topup_intent failed: transport: ",
         {"pause 2s", "show_result(Success, 22.50)"},
         "succeeded",
         ""},
        {"made, its answer lost on the way, then the payment failed",
         [](testing::FakeOstrum& ostrum) {
             // Both the first attempt and the client's own repeat must lose their answer; with a
             // count of one the repeat would succeed and the flow would never see a failure.
             ostrum.fail_next(Endpoint::TopupIntent, Fault::lose_answer(), 2);
             ostrum.set_topup_script(TopupScript{"pending", {"failed"}, std::nullopt});
         },
         "log: topup_intent failed: transport: ",
         {"show_result(Failed, )"},
         "failed",
         "payment_failed"},
        {"an answer that does not decode, and the service knows no such key",
         [](testing::FakeOstrum& ostrum) {
             // A 200 whose body cannot be decoded leaves the outcome as open as no answer does.
             // The following 404 for the key settles it: nothing was made, so an error screen is
             // correct.
             ostrum.fail_next(Endpoint::TopupIntent, Fault::respond(200, "<html>busy</html>"));
         },
         "log: topup_intent failed: transport: ",
         {"log: topup_status failed: not found", "show_result(Error, )"},
         "failed",
         "intent_not_made"},
        {"a server error, and the service knows no such key",
         [](testing::FakeOstrum& ostrum) { ostrum.fail_next(Endpoint::TopupIntent, Fault::respond(503)); },
         "log: topup_intent failed: http 503",
         {"log: topup_status failed: not found", "show_result(Error, )"},
         "failed",
         "intent_not_made"},
        {"no answer about the key until the deadline",
         [](testing::FakeOstrum& ostrum) {
             // Neither call ever gives a usable answer, so the flow cannot say whether money
             // moved. It asks at 0, 2, 4, 6, 8 and 10 s, which gives five pauses, and then reports
             // Unconfirmed rather than an error.
             ostrum.fail_always(Endpoint::TopupIntent, Fault::respond(502));
             ostrum.fail_always(Endpoint::TopupStatus, Fault::drop());
         },
         "log: topup_intent failed: http 502",
         {"pause 2s", "pause 2s", "pause 2s", "pause 2s", "pause 2s", "show_result(Unconfirmed, )"},
         "unconfirmed",
         "intent_unanswered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        c.backend(rig.ostrum());
        Entries entries = pay(rig, 1000);
        const Entries head = until_waiting(1000);
        // Guards the index below, in case the flow stopped at the waiting screen.
        ASSERT_GT(entries.size(), head.size());
        EXPECT_THAT(entries[head.size()], ::testing::StartsWith(c.intent_line));
        entries[head.size()] = c.intent_line;
        Entries expected = concat(head, {c.intent_line});
        expected = concat(expected, c.after_line);
        expected.push_back("wait 8s");
        EXPECT_EQ(entries, expected);

        // Every status query asked about the key the intent was sent with.
        const auto intents = rig.requests_to(Endpoint::TopupIntent);
        // The number of intents is left open because the client may have repeated the request; the
        // first one gives the key to compare with.
        ASSERT_FALSE(intents.empty());
        const std::string key = intents[0].json_body().value("uuid", "");
        const auto statuses = rig.requests_to(Endpoint::TopupStatus);
        ASSERT_FALSE(statuses.empty());
        for (const auto& status : statuses) {
            EXPECT_EQ(status.path, "/topup/" + key);
        }

        std::vector<LogRecord> topups;
        for (const LogRecord& record : rig.records()) {
            if (record.field_value(fields::event) == "topup") {
                topups.push_back(record);
            }
        }
        // However the cycle ends, it leaves exactly one "topup" record, so a payment is neither
        // missing from the log nor counted twice.
        ASSERT_EQ(topups.size(), 1U);
        EXPECT_EQ(topups[0].field_value(fields::outcome), c.outcome);
        EXPECT_EQ(topups[0].field_value(fields::reason), c.reason);
        // The lost answer stays on record even when a later status settles the outcome, so such a
        // payment can still be told from an ordinary one.
        EXPECT_EQ(topups[0].field_value(fields::intent), "lost");
        EXPECT_THAT(topups[0].message(), ::testing::EndsWith("; intent answer lost"));
    }
}

// An answer about another top-up says nothing about this one: the poll goes on as if none had
// come, and the journal hears of it.
TEST(FlowTest, AStatusAboutAnotherKeyCountsAsNoAnswer) {
    const std::string other = "0b6f7c1e-1111-4222-8333-444455556666";
    // The foreign answer is a success with a balance of 99.00, so a flow that failed to compare
    // keys would show Success and 99.00 at once.
    const std::string foreign =
        R"({"data":{"uuid":")" + other + R"(","state":"succeeded","balance":"99.00"}})";
    const struct {
        const char* name;
        int foreign_answers;  // before the service's own answers, or for ever (-1)
        Entries after_waiting;
    } cases[] = {
        {"once, then this top-up's own answer", 1, {"pause 2s", "show_result(Success, 22.50)"}},
        {"for ever",
         -1,
         {"pause 2s", "pause 2s", "pause 2s", "pause 2s", "pause 2s", "show_result(Unconfirmed, )"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.ostrum().set_topup_script(TopupScript{"pending", {"succeeded"}, "22.50"});
        if (c.foreign_answers < 0) {
            rig.ostrum().fail_always(Endpoint::TopupStatus, Fault::respond(200, foreign));
        } else {
            rig.ostrum().fail_next(Endpoint::TopupStatus, Fault::respond(200, foreign), c.foreign_answers);
        }
        Entries expected = concat(until_waiting(1000), c.after_waiting);
        expected.push_back("wait 8s");
        EXPECT_EQ(pay(rig, 1000), expected);

        const std::string key = rig.requests_to(Endpoint::TopupIntent).at(0).json_body().value("uuid", "");
        std::vector<LogRecord> warnings;
        for (const LogRecord& record : rig.records()) {
            if (record.field_value(fields::event) == "status-foreign") {
                warnings.push_back(record);
            }
        }
        // The count depends on the case, one foreign answer or one per query, so only the first
        // warning is examined in detail.
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0].priority(), Priority::Warning);
        // Being journal-only, the warning adds no "log:" line to the entries, which is why the
        // expected lists above do not mention it.
        EXPECT_EQ(warnings[0].channel(), Channel::JournalOnly);
        EXPECT_EQ(warnings[0].field_value(fields::uuid), key);
        EXPECT_EQ(warnings[0].field_value(fields::answered_uuid), other);
        EXPECT_EQ(warnings[0].message(),
                  "top-up status about another key ignored: asked " + key + ", answered " + other);
    }
}

TEST(FlowTest, RefusedStatusQueryEndsThePollingAsAnError) {
    const struct {
        Fault fault;
        std::string line;
    } cases[] = {
        {Fault::respond(404), "log: topup_status failed: not found"},
        {Fault::respond(403), "log: topup_status failed: forbidden"},
        {Fault::respond(422, "intent expired", "text/plain"),
         "log: topup_status failed: unprocessable: intent expired"},
    };
    for (const auto& c : cases) {
        FlowRig rig;
        rig.ostrum().set_topup_script(TopupScript{"pending", {"pending"}, std::nullopt});
        // The two faults are used up in order. The 503 counts as no answer, so the flow pauses and
        // asks again; the refusal that follows is final and ends the polling well before the
        // deadline.
        rig.ostrum().fail_next(Endpoint::TopupStatus, Fault::respond(503));
        rig.ostrum().fail_next(Endpoint::TopupStatus, c.fault);
        EXPECT_EQ(pay(rig, 1000),
                  concat(until_waiting(1000), {"pause 2s", c.line, "show_result(Error, )", "wait 8s"}));
        EXPECT_EQ(rig.requests_to(Endpoint::TopupStatus).size(), 2U);
    }
}

// The deadline is checked after each answer and before the next pause. With 2 s for 10 s the
// queries fall at 0, 2, 4, 6, 8 and 10 s, six in all. With 5 s for 12 s the one at 10 s is still
// in time, so another follows at 15 s. A timeout of 0 still allows the first query.
TEST(FlowTest, PendingOrUnreachableUntilTheDeadlineIsUnconfirmed) {
    const struct {
        const char* name;
        std::uint64_t interval;
        std::uint64_t timeout;
        std::optional<Fault> fault;  // on every status query; otherwise the state stays pending
        std::size_t queries;
    } cases[] = {
        {"pending, 2 s for 10 s", 2, 10, std::nullopt, 6},
        {"pending, 5 s for 12 s: queries at 0, 5, 10 and 15 s", 5, 12, std::nullopt, 4},
        {"pending, no time at all: exactly one query", 2, 0, std::nullopt, 1},
        {"server errors", 2, 10, Fault::respond(502), 6},
        {"connections dropped", 2, 10, Fault::drop(), 6},
    };
    for (const auto& c : cases) {
        RigOptions options;
        options.config.poll_interval_secs = c.interval;
        options.config.poll_timeout_secs = c.timeout;
        FlowRig rig(options);
        rig.ostrum().set_topup_script(TopupScript{"pending", {"pending"}, std::nullopt});
        if (c.fault) {
            rig.ostrum().fail_always(Endpoint::TopupStatus, *c.fault);
        }
        Entries expected = until_waiting(1000);
        for (std::size_t i = 1; i < c.queries; ++i) {
            expected.push_back("pause " + std::to_string(c.interval) + "s");
        }
        expected.push_back("show_result(Unconfirmed, )");
        expected.push_back("wait 8s");
        EXPECT_EQ(pay(rig, 1000), expected) << c.name;
        // Requests are counted only for the pending cases, since the client may repeat one whose
        // connection was dropped; the pauses already fix the number of polls.
        if (!c.fault) {
            EXPECT_EQ(rig.requests_to(Endpoint::TopupStatus).size(), c.queries) << c.name;
        }
    }
}

// With a timeout of 0 the deadline has passed by the time the first answer arrives. The state must
// be looked at before the clock, or a paid top-up would be shown as unconfirmed.
TEST(FlowTest, TerminalStateInTheLastAnswerWinsOverThePassedDeadline) {
    RigOptions options;
    options.config.poll_timeout_secs = 0;
    FlowRig rig(options);
    rig.ostrum().set_topup_script(TopupScript{"pending", {"succeeded"}, "22.50"});
    EXPECT_EQ(pay(rig, 1000), concat(until_waiting(1000), {"show_result(Success, 22.50)", "wait 8s"}));
}

// A duration that cannot be represented must not wrap into the past, which would end every wait at
// once. All four settings are tried together: the two waits need a message to end, and polling
// goes on through two pauses to the third answer.
TEST(FlowTest, DurationsTooLongToRepresentMeanNoDeadline) {
    RigOptions options;
    options.config.idle_timeout_secs = kUnrepresentable;
    options.config.poll_interval_secs = kUnrepresentable;
    options.config.poll_timeout_secs = kUnrepresentable;
    options.config.result_screen_secs = kUnrepresentable;
    FlowRig rig(options);
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.ostrum().set_topup_script(TopupScript{"pending", {"pending", "pending", "succeeded"}, "20.00"});
    rig.start({ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait for ever"));
    rig.send(750);
    // The journal keeps the first such wait, so the result pause is the second match.
    ASSERT_TRUE(rig.wait_for("wait for ever", 2));
    rig.send(std::nullopt);
    ASSERT_TRUE(rig.wait_for("reader waiting"));
    EXPECT_EQ(rig.entries(), (Entries{"show_idle", "show_balance(Ada Lovelace, 12.50)", "wait for ever",
                                      "-> amount 750", "set_screen(Waiting)", "pause for ever",
                                      "pause for ever", "show_result(Success, 20.00)", "wait for ever",
                                      "-> cancel", "show_idle", "reader waiting"}));
}

TEST(FlowTest, StaleMessagesAreDiscardedBeforeEveryWait) {
    FlowRig rig;
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    // Taps that reach the channel while the flow is busy elsewhere: before the amount screen
    // is shown, and while the payment is pending.
    rig.on_ui([&rig](const std::string& entry) {
        // The hook runs on the flow's thread, so both messages are in the channel before the flow
        // can reach its next wait. Had they survived, the amount screen would end with a cancel
        // and the result pause would be cut short.
        if (entry == "show_idle" || entry == "set_screen(Waiting)") {
            rig.send(std::nullopt);
            rig.send(999);
        }
    });
    rig.start({ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait 30s"));
    rig.send(1500);
    ASSERT_TRUE(rig.wait_for("wait 8s"));
    // This tap arrives during the result pause, so it is not stale: it ends the pause, but its
    // amount starts no second payment.
    rig.send(2000);
    ASSERT_TRUE(rig.wait_for("reader waiting"));

    EXPECT_EQ(rig.entries(), concat(until_waiting(1500), {"show_result(Success, 27.50)", "wait 8s",
                                                          "-> amount 2000", "show_idle", "reader waiting"}));
    const auto intents = rig.requests_to(Endpoint::TopupIntent);
    ASSERT_EQ(intents.size(), 1U);
    EXPECT_EQ(intents[0].json_body().value("amount", ""), "15.00");
}

TEST(FlowTest, OneCycleAfterAnotherKeepsNothing) {
    FlowRig rig;
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.ostrum().add_card("0BB0", "3.00", "Grace Hopper");
    rig.start({ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait 30s"));
    rig.send(500);
    ASSERT_TRUE(rig.wait_for("wait 8s"));
    rig.expire_wait();
    ASSERT_TRUE(rig.wait_for("reader waiting"));
    rig.add_reader_steps({ReaderStep::card("0BB0")});
    ASSERT_TRUE(rig.wait_for("wait 30s", 2));
    rig.send(1000);
    ASSERT_TRUE(rig.wait_for("wait 8s", 2));

    const Entries entries = rig.entries();
    // The first cycle and the return to the reader take ten entries, from the first show_idle to
    // "reader waiting". The second card is read within the cycle already begun, so no further
    // show_idle comes before its balance.
    EXPECT_EQ(Entries(entries.begin() + 10, entries.end()),
              (Entries{"show_balance(Grace Hopper, 3.00)", "wait 30s", "-> amount 1000",
                       "set_screen(Waiting)", "show_result(Success, 13.00)", "wait 8s"}));
    const auto intents = rig.requests_to(Endpoint::TopupIntent);
    ASSERT_EQ(intents.size(), 2U);
    // A reused key would tie the second payment to the first one.
    EXPECT_NE(intents[0].json_body().value("uuid", ""), intents[1].json_body().value("uuid", ""));
    EXPECT_EQ(intents[1].json_body().value("uid", ""), "0BB0");
}

TEST(FlowTest, EveryRequestCarriesTheDeviceToken) {
    FlowRig rig;
    pay(rig, 1000);
    const auto requests = rig.ostrum().requests();
    // One balance query, one intent and one status query, which already succeeds.
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + flow_fakes::kDeviceToken) << request.path;
    }
}

// The real clock and HTTPS, end to end: nothing in the flow depends on the test's clock.
TEST(FlowTest, WholeCycleOnTheRealClockOverHttps) {
    RigOptions options;
    options.scheme = testing::Scheme::Https;
    options.clock = ClockKind::Steady;
    // The real clock would otherwise hold the result screen for 8 s; with 0 that wait times out at
    // once.
    options.config.result_screen_secs = 0;
    FlowRig rig(options);
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.start({ReaderStep::no_card(), ReaderStep::card(kUid)});
    ASSERT_TRUE(rig.wait_for("wait"));
    rig.send(2500);
    ASSERT_TRUE(rig.wait_for("reader waiting"));
    // On this clock the entries are a bare "wait" without a duration, and the pause after the
    // empty read leaves no entry.
    EXPECT_EQ(rig.entries(), (Entries{"show_idle", "show_balance(Ada Lovelace, 12.50)", "wait",
                                      "-> amount 2500", "set_screen(Waiting)", "show_result(Success, 37.50)",
                                      "wait", "-> timed out", "show_idle", "reader waiting"}));
}

}  // namespace
}  // namespace plenko
