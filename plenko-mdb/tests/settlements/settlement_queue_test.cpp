/*
 * Pins down when the settlement queue retries what it owes, in which order, and which answers make
 * it give a settlement up. The fixture joins a queue over an in-memory store, a clock that moves
 * only on advance() and a scripted backend. Settlements go in through owe(), time is moved, and
 * the round returned by retry_due() or last_try() is compared with the requests the backend
 * recorded. Tests about stored records, failing stores or single answers load another queue over a
 * store of their own, on the same clock.
 */
#include "plenko-mdb/src/settlement_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plenko-mdb/tests/settlements/settlement_fakes.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::ScriptedBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> uuids_of(const std::vector<SettlementAttempt>& attempts) {
    std::vector<std::string> uuids;
    for (const auto& attempt : attempts) {
        uuids.push_back(attempt.settlement.uuid);
    }
    return uuids;
}

// Writes fail as on a full or vanished disk; loading finds nothing.
class BrokenStore final : public SettlementStore {
public:
    Result<std::vector<PendingSettlement>> load() override { return std::vector<PendingSettlement>{}; }
    Result<void> add(const PendingSettlement&) override { return failure(); }
    Result<void> set_attempts(std::string_view, std::uint32_t) override { return failure(); }
    Result<void> remove(std::string_view) override { return failure(); }
    bool durable() const noexcept override { return true; }

private:
    static Result<void> failure() { return std::unexpected(PlenkoError::config("disk full")); }
};

class SettlementQueueTest : public ::testing::Test {
protected:
    SettlementQueue queue_over(std::unique_ptr<SettlementStore> store) {
        auto queue = SettlementQueue::load(std::move(store), clock.function());
        // ASSERT_TRUE would not compile here: it expands to a plain return, which a function with
        // a result does not allow.
        EXPECT_TRUE(queue.has_value());
        return std::move(*queue);
    }

    // A failed ASSERT leaves this helper but not the calling test, which goes on.
    void keep(const std::string& uuid, SettlementKind kind) {
        const auto kept = queue.owe({.uuid = uuid, .kind = kind});
        ASSERT_TRUE(kept.has_value()) << kept.error();
    }

    // Must be declared before queue: members are built in this order, and queue_over() hands the
    // queue a function that points to this clock.
    FakeClock clock;
    ScriptedBackend backend;
    SettlementQueue queue = queue_over(std::make_unique<MemorySettlementStore>());
};

TEST_F(SettlementQueueTest, AKeptSettlementWaitsOneIntervalAfterTheSessionsOwnAttempt) {
    keep("u1", SettlementKind::Commit);
    // One second short of the interval nothing may go out; the step below reaches it exactly, and
    // that is enough to be due.
    clock.advance(kSettlementRetryInterval - 1s);
    EXPECT_THAT(uuids_of(queue.retry_due(backend.settle()).settled), IsEmpty());
    EXPECT_THAT(backend.requests, IsEmpty());

    clock.advance(1s);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Commit, std::string("u1")}));
    ASSERT_EQ(round.settled.size(), 1U);
    // Counts the queue's own requests; the attempt the session made before owing u1 is not
    // included.
    EXPECT_EQ(round.settled[0].settlement.attempts, 1U);
    EXPECT_EQ(round.settled[0].age, kSettlementRetryInterval);
    EXPECT_EQ(round.settled[0].error, std::nullopt);
    EXPECT_EQ(round.still_pending, 0U);
    EXPECT_EQ(queue.count(), 0U);
}

TEST_F(SettlementQueueTest, ARoundTriesEveryDueSettlementOldestFirstAndGivesUpRefusedOnes) {
    keep("u1", SettlementKind::Commit);
    // Makes u1 the oldest by a second. u2 and u3 share one time, so between them the order of
    // keeping decides.
    clock.advance(1s);
    keep("u2", SettlementKind::Release);
    keep("u3", SettlementKind::Commit);
    backend.refuse("u2", ApiError::unprocessable("already committed"));
    clock.advance(kSettlementRetryInterval);

    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Commit, std::string("u1")},
                                              std::pair{SettlementKind::Release, std::string("u2")},
                                              std::pair{SettlementKind::Commit, std::string("u3")}));
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1", "u3"));
    ASSERT_THAT(uuids_of(round.refused), ElementsAre("u2"));
    EXPECT_EQ(round.refused[0].error, ApiError::unprocessable("already committed"));
    // A refusal concerns one settlement and says nothing about the backend's health, so the round
    // went on to u3 and deferred nothing.
    EXPECT_EQ(round.deferred, std::nullopt);
    EXPECT_EQ(queue.count(), 0U);
}

TEST_F(SettlementQueueTest, AnOutageRestsEveryRetryForOneInterval) {
    for (const char* uuid : {"u1", "u2", "u3"}) {
        keep(uuid, SettlementKind::Commit);
    }
    clock.advance(kSettlementRetryInterval);
    backend.outage(ApiError::transport("Couldn't connect to server"));

    // The first failure of this kind ends the round: u1 alone is asked, and all three stay
    // pending, u1 included.
    const RetryRound first = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u1"));
    ASSERT_TRUE(first.deferred.has_value());
    EXPECT_EQ(first.deferred->error, ApiError::transport("Couldn't connect to server"));
    EXPECT_EQ(first.still_pending, 3U);

    // u2 and u3 are due, but the backend is away: nothing goes out for one interval.
    (void)queue.retry_due(backend.settle());
    clock.advance(kSettlementRetryInterval - 1s);
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.take_requested_uuids(), IsEmpty());

    // Now a full interval has passed since the outage. u1 goes first again, meets the same error
    // and starts a new rest.
    clock.advance(1s);
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u1"));

    backend.outage_over();
    clock.advance(kSettlementRetryInterval);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1", "u2", "u3"));
    // u1 was sent in both outage rounds and in this one, which makes 3; u2 and u3 go out for the
    // first time.
    EXPECT_EQ(round.settled[0].settlement.attempts, 3U);
    EXPECT_EQ(round.settled[1].settlement.attempts, 1U);
    EXPECT_EQ(queue.count(), 0U);
}

// Each case reports an answer for u2 through still_owed() and watches whether u1, which is due at
// once, is held back with it. After an outage the first round sends nothing, and both go out an
// interval later. After another answer just u2 waits, so u1 goes in the first round and u2 in the
// second.
TEST_F(SettlementQueueTest, OnlyAnOutageRestsTheRetries) {
    const struct {
        ApiError answer;
        bool rests;
    } cases[] = {
        {ApiError::transport("Couldn't connect to server"), true},
        {ApiError::transport_timeout("Operation timed out after 10000 milliseconds"), true},
        {ApiError::http(503), true},
        // Worded like a time-out, but the client did not report one: an outage all the same.
        {ApiError::transport("Connection timed out"), true},
        {ApiError::http(429), false},
        {ApiError::forbidden(), false},
    };
    for (const auto& c : cases) {
        // u1 is left from an earlier run and due at once.
        auto store = std::make_unique<MemorySettlementStore>();
        ASSERT_TRUE(store->add({.uuid = "u1", .kind = SettlementKind::Commit}).has_value());
        SettlementQueue fresh = queue_over(std::move(store));
        // The session's own attempt at u2 met the answer.
        ASSERT_TRUE(fresh.owe({.uuid = "u2", .kind = SettlementKind::Commit}).has_value());
        fresh.still_owed("u2", c.answer);
        // Answers with success throughout, so a missing request can come only from what
        // still_owed() was told.
        ScriptedBackend fine;
        (void)fresh.retry_due(fine.settle());
        const std::vector<std::string> first_round =
            c.rests ? std::vector<std::string>{} : std::vector<std::string>{"u1"};
        EXPECT_EQ(fine.take_requested_uuids(), first_round) << c.answer;
        clock.advance(kSettlementRetryInterval);
        (void)fresh.retry_due(fine.settle());
        const std::vector<std::string> next_round =
            c.rests ? std::vector<std::string>{"u1", "u2"} : std::vector<std::string>{"u2"};
        EXPECT_EQ(fine.take_requested_uuids(), next_round) << c.answer;
    }
}

TEST_F(SettlementQueueTest, ARoundKeepsToItsLimits) {
    for (const char* uuid : {"u1", "u2", "u3"}) {
        keep(uuid, SettlementKind::Commit);
    }
    clock.advance(kSettlementRetryInterval);

    (void)queue.retry_due(backend.settle(), RoundLimits{.requests = 1});
    // u2 and u3 were due as well. They stay due, so the next round can take u2 without the clock
    // moving.
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u1"));

    int asked = 0;
    // Asked before a request goes out: the first call gives 1 > 1, false, and lets u2 through; the
    // second gives 2 > 1, true, and holds u3 back.
    const RoundLimits stop_after_one{.stop = [&asked] { return ++asked > 1; }};
    (void)queue.retry_due(backend.settle(), stop_after_one);
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u2"));
    EXPECT_EQ(queue.count(), 1U);
}

TEST_F(SettlementQueueTest, ALastTryIgnoresThePacingButNotItsBudget) {
    for (const char* uuid : {"u1", "u2", "u3", "u4"}) {
        keep(uuid, SettlementKind::Commit);
    }
    // Neither final nor an outage: u2 stays owed, and the round carries on with u3.
    backend.refuse("u2", ApiError::http(429));
    // Each request takes two seconds; the budget allows a third to start but no fourth.
    const SettleFn slow = [this, settle = backend.settle()](SettlementKind kind, const std::string& uuid) {
        clock.advance(2s);
        return settle(kind, uuid);
    };
    // No interval has passed since these were kept, yet they are sent. Requests start at 0, 2 and
    // 4 seconds, all below 5; u4 would start at 6 and is left.
    const RetryRound round = queue.last_try(slow, 5s);
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u1", "u2", "u3"));
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1", "u3"));
    EXPECT_EQ(queue.count(), 2U);

    backend.outage(ApiError::http(503));
    (void)queue.last_try(backend.settle(), 5s);
    // An outage ends a last try too: after the 503 for u2, u4 is not asked although the budget has
    // time left.
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u2"));
    std::vector<std::string> owed;
    for (const PendingSettlement& settlement : queue.owed()) {
        owed.push_back(settlement.uuid);
    }
    EXPECT_THAT(owed, ElementsAre("u2", "u4"));
}

// A settled or refused settlement leaves the queue, while a pending one stays and is reported as
// deferred. Final answers are those that asking again would not change, such as not found or 409.
// Missing rights, 408, 429, server errors, a redirect and a time-out may pass, and giving up on
// them would lose a settlement that is still owed.
TEST_F(SettlementQueueTest, OnlyAFinalClientErrorGivesASettlementUp) {
    enum class Expect { Settled, Refused, Pending };
    const struct {
        std::optional<ApiError> answer;
        Expect expect;
    } cases[] = {
        {std::nullopt, Expect::Settled},
        {ApiError::not_found(), Expect::Refused},
        {ApiError::unprocessable("reservation released"), Expect::Refused},
        {ApiError::http(400), Expect::Refused},
        {ApiError::http(409), Expect::Refused},
        {ApiError::http(410), Expect::Refused},
        {ApiError::forbidden(), Expect::Pending},
        {ApiError::http(401), Expect::Pending},
        {ApiError::http(408), Expect::Pending},
        {ApiError::http(429), Expect::Pending},
        {ApiError::http(500), Expect::Pending},
        {ApiError::http(503), Expect::Pending},
        {ApiError::http(302), Expect::Pending},
        {ApiError::transport_timeout("Operation timed out"), Expect::Pending},
    };
    for (const auto& c : cases) {
        const std::string label = c.answer ? c.answer->debug() : "success";
        // A new queue for each case, so that the rest after an outage in one case cannot delay the
        // next; the shared clock just moves on.
        SettlementQueue fresh = queue_over(std::make_unique<MemorySettlementStore>());
        ASSERT_TRUE(fresh.owe({.uuid = "u1", .kind = SettlementKind::Release}).has_value());
        clock.advance(kSettlementRetryInterval);
        const RetryRound round = fresh.retry_due([&c](SettlementKind, const std::string&) -> ApiResult<void> {
            if (c.answer) {
                return std::unexpected(*c.answer);
            }
            return {};
        });
        // The three checks together demand exactly one outcome: the settlement shows up as
        // settled, refused or deferred, and not in two of them.
        EXPECT_EQ(round.settled.size(), c.expect == Expect::Settled ? 1U : 0U) << label;
        EXPECT_EQ(round.refused.size(), c.expect == Expect::Refused ? 1U : 0U) << label;
        EXPECT_EQ(round.deferred.has_value(), c.expect == Expect::Pending) << label;
        EXPECT_EQ(fresh.count(), c.expect == Expect::Pending ? 1U : 0U) << label;
    }
}

// Time spent waiting in an earlier run counts, so a loaded settlement needs no further interval.
// Its history goes on from the stored values: kept 3600 seconds ago gives an age of 1h, and 4
// attempts become 5.
TEST_F(SettlementQueueTest, SettlementsFoundInTheStoreAreDueAtOnce) {
    auto store = std::make_unique<MemorySettlementStore>();
    // Taken from the wall-clock part of the time, as a monotonic reading has no meaning in a later
    // run.
    const std::int64_t kept_at = clock.now().unix_seconds - 3600;
    ASSERT_TRUE(
        store->add({.uuid = "old", .kind = SettlementKind::Release, .kept_at = kept_at, .attempts = 4})
            .has_value());
    queue = queue_over(std::move(store));
    EXPECT_EQ(queue.count(), 1U);

    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Release, std::string("old")}));
    ASSERT_EQ(round.settled.size(), 1U);
    EXPECT_EQ(round.settled[0].age, 1h);
    EXPECT_EQ(round.settled[0].settlement.attempts, 5U);
}

TEST_F(SettlementQueueTest, KeepingAPendingUuidAgainChangesNothing) {
    keep("u1", SettlementKind::Commit);
    // The call succeeds but the first kind stands, so a repeated owe() cannot turn a pending
    // commit into a release.
    keep("u1", SettlementKind::Release);
    EXPECT_EQ(queue.count(), 1U);
    clock.advance(kSettlementRetryInterval);
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Commit, std::string("u1")}));
}

TEST_F(SettlementQueueTest, AFailingStoreStillLeavesTheSettlementToBeRetried) {
    queue = queue_over(std::make_unique<BrokenStore>());
    // The error tells the caller that the record was not stored, not that the settlement is lost:
    // the queue still holds it in memory and will retry it.
    const auto kept = queue.owe({.uuid = "u1", .kind = SettlementKind::Commit});
    EXPECT_EQ(kept, std::unexpected(PlenkoError::config("disk full")));
    EXPECT_EQ(queue.count(), 1U);

    clock.advance(kSettlementRetryInterval);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1"));
    // Store failures are reported apart from the backend's answers, so u1 counts as settled even
    // though the store failed.
    EXPECT_THAT(round.store_errors, ElementsAre(PlenkoError::config("disk full")));
}

}  // namespace
}  // namespace plenko
