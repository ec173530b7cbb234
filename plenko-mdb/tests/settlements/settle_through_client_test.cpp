/*
 * Runs the settlement queue through the real client to show that the two fit together. Two
 * reservations are owed, one to commit and one to release, along with a third UUID that was never
 * reserved. A fake clock drives three rounds: one that meets an outage, one that must stay silent
 * and one that clears the queue. The backend's own request log and reservation states then confirm
 * what the queue reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plenko-core/src/api/client.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/tests/settlements/settlement_fakes.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko {
namespace {

using testing::Endpoint;
using testing::Fault;
using testing::ReservationState;

// The daemon's client against a real HTTP service on loopback: the right endpoint for each
// kind, the same UUID on every attempt, and the client's errors sorted as the queue expects.
TEST(SettleThroughClientTest, RetriesReachTheBackendWithTheSameUuid) {
    testing::FakeOstrum ostrum(testing::Scheme::Http);
    ostrum.add_card("04A1B2C3", "10.00");
    OstrumClient client = testing::built_client(ostrum.base_url(), "device-token");
    const std::string dispensed = "0f9d3a52-7c51-4c55-9a43-1d2e3f405162";
    const std::string not_dispensed = "0f9d3a52-7c51-4c55-9a43-1d2e3f405163";
    const std::string unknown = "0f9d3a52-7c51-4c55-9a43-1d2e3f405164";
    ASSERT_TRUE(client.reserve(dispensed, "04A1B2C3", "1.50", "12").has_value());
    ASSERT_TRUE(client.reserve(not_dispensed, "04A1B2C3", "2.00", "13").has_value());

    test::FakeClock clock;
    auto queue = SettlementQueue::load(std::make_unique<MemorySettlementStore>(), clock.function());
    ASSERT_TRUE(queue.has_value());
    ASSERT_TRUE(queue->owe({.uuid = dispensed, .kind = SettlementKind::Commit}).has_value());
    ASSERT_TRUE(queue->owe({.uuid = not_dispensed, .kind = SettlementKind::Release}).has_value());
    // Without a reservation the backend answers not found, which the queue must treat as final
    // rather than retry for good.
    ASSERT_TRUE(queue->owe({.uuid = unknown, .kind = SettlementKind::Commit}).has_value());
    const SettleFn settle = settle_through(client);

    // The fault hits one commit. The round meets it at dispensed, the first settlement owed, and
    // stops, so the release has seen no request yet.
    ostrum.fail_next(Endpoint::Commit, Fault::respond(503));
    clock.advance(kSettlementRetryInterval);
    const RetryRound outage = queue->retry_due(settle);
    ASSERT_TRUE(outage.deferred.has_value());
    EXPECT_EQ(outage.deferred->error, ApiError::http(503));
    EXPECT_EQ(ostrum.reservation(not_dispensed)->release_requests, 0);

    // The outage rests every retry for one interval; then the others are due as well.
    EXPECT_EQ(queue->retry_due(settle).deferred, std::nullopt);
    clock.advance(kSettlementRetryInterval);
    // All three go out in the order they were owed; the refusal of the last does not undo the
    // other two.
    const RetryRound answered = queue->retry_due(settle);
    ASSERT_EQ(answered.settled.size(), 2U);
    EXPECT_EQ(answered.settled[0].settlement.uuid, dispensed);
    EXPECT_EQ(answered.settled[1].settlement.uuid, not_dispensed);
    ASSERT_EQ(answered.refused.size(), 1U);
    EXPECT_EQ(answered.refused[0].error, ApiError::not_found());
    EXPECT_EQ(queue->count(), 0U);

    std::vector<std::string> committed_uuids;
    for (const auto& request : ostrum.requests()) {
        if (request.endpoint == Endpoint::Commit) {
            committed_uuids.push_back(request.json_body().value("uuid", ""));
        }
    }
    // dispensed is listed twice, for the 503 and for the success. not_dispensed is missing because
    // it went to the release endpoint.
    EXPECT_THAT(committed_uuids, ::testing::ElementsAre(dispensed, dispensed, unknown));
    EXPECT_EQ(ostrum.reservation(dispensed)->state, ReservationState::Committed);
    EXPECT_EQ(ostrum.reservation(not_dispensed)->state, ReservationState::Released);
}

}  // namespace
}  // namespace plenko
