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

private:
    static Result<void> failure() { return std::unexpected(PlenkoError::config("disk full")); }
};

class PendingSettlementsTest : public ::testing::Test {
protected:
    PendingSettlements queue_over(std::unique_ptr<SettlementStore> store) {
        auto queue = PendingSettlements::load(std::move(store), clock.function());
        EXPECT_TRUE(queue.has_value());
        return std::move(*queue);
    }

    void keep(const std::string& uuid, SettlementKind kind) {
        const auto kept = queue.keep(uuid, kind);
        ASSERT_TRUE(kept.has_value()) << kept.error();
    }

    FakeClock clock;
    ScriptedBackend backend;
    PendingSettlements queue = queue_over(std::make_unique<MemorySettlementStore>());
};

TEST_F(PendingSettlementsTest, AKeptSettlementWaitsOneIntervalAfterTheSessionsOwnAttempt) {
    keep("u1", SettlementKind::Commit);
    clock.advance(kSettlementRetryInterval - 1s);
    EXPECT_THAT(uuids_of(queue.retry_due(backend.settle()).settled), IsEmpty());
    EXPECT_THAT(backend.requests, IsEmpty());

    clock.advance(1s);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Commit, std::string("u1")}));
    ASSERT_EQ(round.settled.size(), 1U);
    EXPECT_EQ(round.settled[0].settlement.attempts, 1U);
    EXPECT_EQ(round.settled[0].age, kSettlementRetryInterval);
    EXPECT_EQ(round.settled[0].error, std::nullopt);
    EXPECT_EQ(round.still_pending, 0U);
    EXPECT_EQ(queue.count(), 0U);
}

TEST_F(PendingSettlementsTest, ARoundTriesEveryDueSettlementOldestFirstAndGivesUpRefusedOnes) {
    keep("u1", SettlementKind::Commit);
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
    EXPECT_EQ(round.deferred, std::nullopt);
    EXPECT_EQ(queue.count(), 0U);
}

TEST_F(PendingSettlementsTest, AnOutageCostsOneRequestPerRoundAndOnePerSettlementPerInterval) {
    for (const char* uuid : {"u1", "u2", "u3"}) {
        keep(uuid, SettlementKind::Commit);
    }
    clock.advance(kSettlementRetryInterval);
    backend.outage(ApiError::transport("Couldn't connect to server"));

    for (const char* expected : {"u1", "u2", "u3"}) {
        const RetryRound round = queue.retry_due(backend.settle());
        EXPECT_THAT(backend.take_requested_uuids(), ElementsAre(expected));
        ASSERT_TRUE(round.deferred.has_value());
        EXPECT_EQ(round.deferred->settlement.uuid, expected);
        EXPECT_EQ(round.deferred->error, ApiError::transport("Couldn't connect to server"));
        EXPECT_EQ(round.still_pending, 3U);
    }
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.take_requested_uuids(), IsEmpty());

    clock.advance(kSettlementRetryInterval);
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.take_requested_uuids(), ElementsAre("u1"));

    backend.outage_over();
    clock.advance(kSettlementRetryInterval);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1", "u2", "u3"));
    EXPECT_EQ(round.settled[0].settlement.attempts, 3U);
    EXPECT_EQ(round.settled[1].settlement.attempts, 2U);
    EXPECT_EQ(queue.count(), 0U);
}

TEST_F(PendingSettlementsTest, OnlyAFinalClientErrorGivesASettlementUp) {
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
        {ApiError::transport("Operation timed out"), Expect::Pending},
    };
    for (const auto& c : cases) {
        const std::string label = c.answer ? c.answer->debug() : "success";
        PendingSettlements fresh = queue_over(std::make_unique<MemorySettlementStore>());
        ASSERT_TRUE(fresh.keep("u1", SettlementKind::Release).has_value());
        clock.advance(kSettlementRetryInterval);
        const RetryRound round = fresh.retry_due([&c](SettlementKind, const std::string&) -> ApiResult<void> {
            if (c.answer) {
                return std::unexpected(*c.answer);
            }
            return {};
        });
        EXPECT_EQ(round.settled.size(), c.expect == Expect::Settled ? 1U : 0U) << label;
        EXPECT_EQ(round.refused.size(), c.expect == Expect::Refused ? 1U : 0U) << label;
        EXPECT_EQ(round.deferred.has_value(), c.expect == Expect::Pending) << label;
        EXPECT_EQ(fresh.count(), c.expect == Expect::Pending ? 1U : 0U) << label;
    }
}

TEST_F(PendingSettlementsTest, SettlementsFoundInTheStoreAreDueAtOnce) {
    auto store = std::make_unique<MemorySettlementStore>();
    const std::int64_t kept_at = clock.now().unix_seconds - 3600;
    ASSERT_TRUE(
        store->add({.uuid = "old", .kind = SettlementKind::Release, .kept_at = kept_at, .attempts = 4}));
    queue = queue_over(std::move(store));
    EXPECT_EQ(queue.count(), 1U);

    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Release, std::string("old")}));
    ASSERT_EQ(round.settled.size(), 1U);
    EXPECT_EQ(round.settled[0].age, 1h);
    EXPECT_EQ(round.settled[0].settlement.attempts, 5U);
}

TEST_F(PendingSettlementsTest, KeepingAPendingUuidAgainChangesNothing) {
    keep("u1", SettlementKind::Commit);
    keep("u1", SettlementKind::Release);
    EXPECT_EQ(queue.count(), 1U);
    clock.advance(kSettlementRetryInterval);
    (void)queue.retry_due(backend.settle());
    EXPECT_THAT(backend.requests, ElementsAre(std::pair{SettlementKind::Commit, std::string("u1")}));
}

TEST_F(PendingSettlementsTest, AFailingStoreStillLeavesTheSettlementToBeRetried) {
    queue = queue_over(std::make_unique<BrokenStore>());
    const auto kept = queue.keep("u1", SettlementKind::Commit);
    EXPECT_EQ(kept, std::unexpected(PlenkoError::config("disk full")));
    EXPECT_EQ(queue.count(), 1U);

    clock.advance(kSettlementRetryInterval);
    const RetryRound round = queue.retry_due(backend.settle());
    EXPECT_THAT(uuids_of(round.settled), ElementsAre("u1"));
    EXPECT_THAT(round.store_errors, ElementsAre(PlenkoError::config("disk full")));
}

}  // namespace
}  // namespace plenko
