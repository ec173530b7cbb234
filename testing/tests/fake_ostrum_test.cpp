// The fake ostrum service that the daemon's and the kiosk's tests build on, exercised through
// the real client: its ledger, top-up scripts, faults, request log and clean shutdown.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/api/client.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::Endpoint;
using testing::FakeOstrum;
using testing::FakeOstrumOptions;
using testing::Fault;
using testing::RecordedRequest;
using testing::ReservationState;
using testing::Scheme;
using testing::TopupScript;

const std::string kUid = "04A1B2C3";

// The error of a failed call, or nullopt for a success, so that one EXPECT_EQ can check either
// outcome.
template <class T>
std::optional<ApiError> error_of(const ApiResult<T>& result) {
    return result ? std::nullopt : std::optional(result.error());
}

// Gives each test its own fake over plain HTTP, with an empty ledger and log, and one client that
// talks to it.
class FakeOstrumTest : public ::testing::Test {
protected:
    FakeOstrumTest() : ostrum_(Scheme::Http), client_(testing::built_client(ostrum_.base_url(), "token")) {}

    // Declared before client_, which is built from its base_url(); the client is also destroyed
    // first.
    FakeOstrum ostrum_;
    OstrumClient client_;
};

// The steps run in order against one ledger, so each row's balances depend on the rows before it.
// A new step belongs at the end, or the rows after it need new numbers.
TEST_F(FakeOstrumTest, ReservationsHoldSettleAndReturnMoney) {
    ostrum_.add_card(kUid, "5.00", "Ada");
    // settled is the money on the card, and available is that less the open holds; both are what
    // the ledger shows after the call.
    struct Step {
        std::string name;
        std::function<std::optional<ApiError>(OstrumClient&)> call;
        std::optional<ApiError> error;
        std::string settled;
        std::string available;
    };
    // Reserving 1.50 of 5.00 leaves 5.00 settled and 3.50 available; the commit then lowers
    // settled to 3.50 and leaves available alone. From there 3.51 is one cent too much, while
    // "3.5" equals the rest and brings available to 0.00. Releasing that hold gives the 3.50 back.
    // Repeating a reserve, commit or release with the same id succeeds without moving money twice.
    const Step steps[] = {
        {"reserve 1.50", [](auto& c) { return error_of(c.reserve("v1", kUid, "1.50", "12")); }, std::nullopt,
         "5.00", "3.50"},
        {"commit", [](auto& c) { return error_of(c.commit("v1")); }, std::nullopt, "3.50", "3.50"},
        {"commit again is safe", [](auto& c) { return error_of(c.commit("v1")); }, std::nullopt, "3.50",
         "3.50"},
        {"release after commit", [](auto& c) { return error_of(c.release("v1")); },
         ApiError::unprocessable("reservation already committed"), "3.50", "3.50"},
        {"reserve more than available", [](auto& c) { return error_of(c.reserve("v2", kUid, "3.51", "1")); },
         ApiError::unprocessable("insufficient funds"), "3.50", "3.50"},
        {"reserve exactly the rest", [](auto& c) { return error_of(c.reserve("v3", kUid, "3.5", "1")); },
         std::nullopt, "3.50", "0.00"},
        {"repeated reserve answers the same hold",
         [](auto& c) { return error_of(c.reserve("v3", kUid, "3.5", "1")); }, std::nullopt, "3.50", "0.00"},
        {"release", [](auto& c) { return error_of(c.release("v3")); }, std::nullopt, "3.50", "3.50"},
        {"release again is safe", [](auto& c) { return error_of(c.release("v3")); }, std::nullopt, "3.50",
         "3.50"},
        {"commit after release", [](auto& c) { return error_of(c.commit("v3")); },
         ApiError::unprocessable("reservation already released"), "3.50", "3.50"},
        {"commit unknown", [](auto& c) { return error_of(c.commit("nope")); }, ApiError::not_found(), "3.50",
         "3.50"},
        {"reserve for unknown card", [](auto& c) { return error_of(c.reserve("v4", "FFFF", "1.00", "1")); },
         ApiError::not_found(), "3.50", "3.50"},
        {"reserve a malformed amount", [](auto& c) { return error_of(c.reserve("v5", kUid, "1,50", "1")); },
         ApiError::unprocessable("invalid amount"), "3.50", "3.50"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(client_), step.error);
        EXPECT_EQ(ostrum_.card_balance(kUid), step.settled);
        EXPECT_EQ(ostrum_.available_balance(kUid), step.available);
        // The client is told the available amount, not the settled one, so an open hold already
        // shows in its balance.
        EXPECT_EQ(client_.balance(kUid), (Balance{step.available, "Ada"}));
    }
    const auto v1 = ostrum_.reservation("v1");
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->state, ReservationState::Committed);
    // Repeated and refused requests count too: v1 was committed twice, and its one release was
    // turned down.
    EXPECT_EQ(v1->commit_requests, 2);
    EXPECT_EQ(v1->release_requests, 1);
    EXPECT_EQ(v1->item_number, "12");
    EXPECT_EQ(ostrum_.reservation("v3")->state, ReservationState::Released);
    // Only v1 and v3 exist; the refused reserves v2, v4 and v5 left no entry.
    EXPECT_EQ(ostrum_.reservations().size(), 2u);
}

// Checks that each status poll moves an intent one step along its script, that the last state then
// repeats, and that the ledger is credited once however often success is reported.
TEST_F(FakeOstrumTest, TopupIntentsFollowTheirScript) {
    struct ScriptCase {
        std::string name;
        TopupScript script;
        std::vector<Topup> answers;  // the intent's answer, then one per status poll
        std::string settled;
    };
    // A script holds the intent's first status, the statuses of the polls, and optionally the
    // balance to report. A success adds 5.00 to the card's 10.00, giving 15.00, and a failure
    // leaves 10.00. In the last case the client reads 99.99 while the ledger still holds 15.00, so
    // the reported balance does not touch the money.
    const ScriptCase cases[] = {
        {"default: succeeds at the first poll",
         TopupScript{},
         {{"t", "pending", std::nullopt}, {"t", "succeeded", "15.00"}, {"t", "succeeded", "15.00"}},
         "15.00"},
        {"open states, then success credited once",
         TopupScript{"created", {"waiting", "waiting", "succeeded"}, std::nullopt},
         {{"t", "created", std::nullopt},
          {"t", "waiting", std::nullopt},
          {"t", "waiting", std::nullopt},
          {"t", "succeeded", "15.00"},
          {"t", "succeeded", "15.00"}},
         "15.00"},
        {"failure",
         TopupScript{"pending", {"failed"}, std::nullopt},
         {{"t", "pending", std::nullopt}, {"t", "failed", std::nullopt}, {"t", "failed", std::nullopt}},
         "10.00"},
        {"reported balance chosen by the test",
         TopupScript{"pending", {"succeeded"}, "99.99"},
         {{"t", "pending", std::nullopt}, {"t", "succeeded", "99.99"}},
         "15.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case, because all of them use the intent id "t" and start from
        // 10.00.
        FakeOstrum ostrum(Scheme::Http);
        ostrum.add_card(kUid, "10.00");
        ostrum.set_topup_script(c.script);
        OstrumClient client = testing::built_client(ostrum.base_url(), "token");
        EXPECT_EQ(client.topup_intent("t", kUid, "5.00"), c.answers.front());
        // Starts at 1, as answers[0] was the intent's own answer.
        for (std::size_t i = 1; i < c.answers.size(); ++i) {
            EXPECT_EQ(client.topup_status("t"), c.answers[i]) << "poll " << i;
        }
        EXPECT_EQ(ostrum.card_balance(kUid), c.settled);
        // One poll for each answer after the first: five answers make four polls.
        EXPECT_EQ(ostrum.topup("t")->status_polls, static_cast<int>(c.answers.size() - 1));
    }
    ostrum_.add_card(kUid, "1.00");
    EXPECT_EQ(error_of(client_.topup_intent("t", "FFFF", "5.00")), ApiError::not_found());
    EXPECT_EQ(error_of(client_.topup_status("unknown")), ApiError::not_found());
}

// Checks that queued faults are used up in the order they were added, and that normal answers
// return afterwards.
TEST_F(FakeOstrumTest, FaultsApplyInOrderForTheirCount) {
    ostrum_.add_card(kUid, "1.00");
    const Balance ok{"1.00", std::nullopt};
    // Used by the first two calls; the 403 takes the third, and the fault for any endpoint, queued
    // last, the fourth.
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(503), 2);
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(403));
    ostrum_.fail_next(Endpoint::Any, Fault::respond(500));
    EXPECT_EQ(error_of(client_.balance(kUid)), ApiError::http(503));
    EXPECT_EQ(error_of(client_.balance(kUid)), ApiError::http(503));
    // A 403 reaches the caller as forbidden(), not as http(403).
    EXPECT_EQ(error_of(client_.balance(kUid)), ApiError::forbidden());
    EXPECT_EQ(error_of(client_.balance(kUid)), ApiError::http(500));  // the Any fault, once used up
    EXPECT_EQ(client_.balance(kUid), ok);

    // Stays until clear_faults(), however many calls it meets. The balance call after the loop
    // shows that other endpoints are left alone.
    ostrum_.fail_always(Endpoint::Commit, Fault::respond(502));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(error_of(client_.commit("v")), ApiError::http(502));
    }
    EXPECT_EQ(client_.balance(kUid), ok);
    ostrum_.clear_faults();
    // With the fault gone the request reaches the ledger, which knows no reservation "v".
    EXPECT_EQ(error_of(client_.commit("v")), ApiError::not_found());

    // A delay alone still gives the true answer; joined with a status, as in the next fault, it
    // gives that status late.
    ostrum_.fail_next(Endpoint::Balance, Fault::delayed(20ms));
    EXPECT_EQ(client_.balance(kUid), ok);
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(429).after(20ms));
    EXPECT_EQ(error_of(client_.balance(kUid)), ApiError::http(429));
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(200, "not json", "text/plain"),
                      0);  // a count of 0 adds nothing
    EXPECT_EQ(client_.balance(kUid), ok);
}

TEST_F(FakeOstrumTest, LostAnswerStillChangesTheLedger) {
    ostrum_.add_card(kUid, "5.00");
    ASSERT_TRUE(client_.reserve("v1", kUid, "2.00", "3"));
    // A new connection, so libcurl does not resend.
    OstrumClient fresh = testing::built_client(ostrum_.base_url(), "token");
    ostrum_.fail_next(Endpoint::Commit, Fault::lose_answer());
    // The not_found() default keeps kind() callable if the commit succeeds against expectation;
    // the comparison then fails instead of reading an empty optional.
    EXPECT_EQ(error_of(fresh.commit("v1")).value_or(ApiError::not_found()).kind(), ApiError::Kind::Transport);
    // The 2.00 left the card although the client saw only a transport error.
    EXPECT_EQ(ostrum_.card_balance(kUid), "3.00");
    EXPECT_EQ(client_.commit("v1"), (Vend{"v1", "committed", "3.00"}));  // the retry is safe
    // Both the commit whose answer was lost and its retry reached the ledger.
    EXPECT_EQ(ostrum_.reservation("v1")->commit_requests, 2);
}

TEST_F(FakeOstrumTest, DroppedKeptAliveConnectionIsResentOnceByTheClient) {
    ostrum_.add_card(kUid, "1.00");
    ASSERT_TRUE(client_.balance(kUid));  // the connection is now kept alive
    ostrum_.fail_next(Endpoint::Balance, Fault::drop());
    EXPECT_TRUE(client_.balance(kUid));  // libcurl's resend on a fresh connection answers
    // Two drops are needed to make the call fail: one for the first try and one for libcurl's
    // resend.
    ostrum_.fail_next(Endpoint::Balance, Fault::drop(), 2);
    EXPECT_EQ(error_of(client_.balance(kUid)).value_or(ApiError::not_found()).kind(),
              ApiError::Kind::Transport);
    // One plain call, then a drop and its resend, then two drops: 1 + 2 + 2.
    EXPECT_EQ(ostrum_.request_count(), 5u);
}

TEST(FakeOstrumOptionsTest, ExpectedTokenAndPathPrefix) {
    // The prefix "/v1" becomes part of base_url(), and a client with a token other than "right"
    // gets a 401.
    FakeOstrum ostrum(FakeOstrumOptions{Scheme::Http, "/v1", "right"});
    ostrum.add_card(kUid, "2.00");
    EXPECT_TRUE(ostrum.base_url().ends_with("/v1"));
    EXPECT_EQ(testing::built_client(ostrum.base_url(), "right").balance(kUid),
              (Balance{"2.00", std::nullopt}));
    EXPECT_EQ(error_of(testing::built_client(ostrum.base_url(), "wrong").balance(kUid)), ApiError::http(401));
    // Cuts the three characters of "/v1" off the end, which leaves the server's root.
    const std::string root = ostrum.base_url().substr(0, ostrum.base_url().size() - 3);
    EXPECT_EQ(error_of(testing::built_client(root, "right").balance(kUid)), ApiError::not_found());
    // A request outside the prefix is logged as well, with its path but no endpoint.
    const auto outside = ostrum.requests().back();
    EXPECT_EQ(outside.path, "/balance");
    EXPECT_EQ(outside.endpoint, std::nullopt);
}

TEST_F(FakeOstrumTest, RequestLogAndWaits) {
    // With an empty log even a predicate that accepts everything runs into the time limit.
    EXPECT_EQ(ostrum_.wait_for_request([](const RecordedRequest&) { return true; }, 10ms), std::nullopt);
    EXPECT_FALSE(ostrum_.wait_for_request_count(1, 10ms));

    ostrum_.add_card(kUid, "1.00");
    // The calls run on another thread so that the wait below can begin before the commit arrives.
    // Only this thread uses client_ until the join.
    std::thread caller([this] {
        static_cast<void>(client_.balance(kUid));
        static_cast<void>(client_.commit("v9"));
    });
    const auto commit = ostrum_.wait_for_request(
        [](const RecordedRequest& request) { return request.endpoint == Endpoint::Commit; }, 10s);
    // Joined before the ASSERT, which returns on failure: destroying a thread that is still
    // joinable ends the whole program.
    caller.join();
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->method, "POST");
    EXPECT_EQ(commit->path, "/vend/commit");
    EXPECT_EQ(commit->json_body()["uuid"], "v9");
    EXPECT_EQ(commit->header("authorization"), "Bearer token");
    EXPECT_TRUE(ostrum_.wait_for_request_count(2, 10s));
    const auto all = ostrum_.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].endpoint, Endpoint::Balance);
    EXPECT_EQ(all[0].param("uid"), kUid);
    EXPECT_LE(all[0].received, all[1].received);
    // Each answer leaves after its request arrived and before the client's next request.
    EXPECT_LE(all[0].received, all[0].answered);
    EXPECT_LE(all[0].answered, all[1].received);
    EXPECT_LE(all[1].received, all[1].answered);
    ostrum_.clear_requests();
    EXPECT_EQ(ostrum_.request_count(), 0u);
    // The moment of an answer goes to its own request after the log was cleared or taken.
    for (int round = 0; round < 2; ++round) {
        static_cast<void>(client_.balance(kUid));
        // Taking the requests also empties the log, which is why the second round again finds
        // exactly one.
        const auto taken = ostrum_.take_requests();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_LE(taken[0].received, taken[0].answered);
    }
}

// Checks that stop() ends both an idle connection and an answer still being held back, and that
// the clients see transport errors rather than hang.
TEST(FakeOstrumLifecycleTest, StopEndsKeptAliveConnectionsAndPendingDelays) {
    FakeOstrum ostrum(Scheme::Https);
    // The clients must trust the fake's own certificate authority before an HTTPS call can
    // succeed.
    testing::ScopedEnvVar trust("SSL_CERT_FILE", ostrum.ca_file());
    ostrum.add_card(kUid, "1.00");
    OstrumClient idle = testing::built_client(ostrum.base_url(), "token");
    // A second client, so that one connection can sit idle while the other waits for its delayed
    // answer.
    OstrumClient slow = testing::built_client(ostrum.base_url(), "token");
    ASSERT_TRUE(idle.balance(kUid));  // this connection stays open, idle
    ostrum.fail_next(Endpoint::Balance, Fault::delayed(120s));
    std::optional<ApiResult<Balance>> delayed_result;
    std::jthread waiting([&] { delayed_result = slow.balance(kUid); });
    // The idle client's call was the first request; the second shows that the delayed one has
    // arrived before stop() is called.
    ASSERT_TRUE(ostrum.wait_for_request_count(2, 10s));
    EXPECT_EQ(ostrum.accepted_connections(), 2u);

    const auto started = std::chrono::steady_clock::now();
    ostrum.stop();
    // After the join, delayed_result can be read without a race, and the time measured below
    // includes the end of the slow call.
    waiting.join();
    // Generous: without closing them itself, stop() would wait out the 60 s keep-alive and
    // the 120 s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(delayed_result);
    EXPECT_EQ(error_of(*delayed_result).value_or(ApiError::not_found()).kind(), ApiError::Kind::Transport);
    EXPECT_EQ(error_of(idle.balance(kUid)).value_or(ApiError::not_found()).kind(), ApiError::Kind::Transport);
    ostrum.stop();  // a second stop does nothing
}

TEST(FakeOstrumLifecycleTest, CaFileLivesWithTheFake) {
    // Outlives the block, so the path can still be checked once the fake is gone.
    std::string ca_file;
    {
        FakeOstrum https(Scheme::Https);
        ca_file = https.ca_file();
        EXPECT_TRUE(std::filesystem::is_regular_file(ca_file));
        EXPECT_TRUE(https.base_url().starts_with("https://127.0.0.1:"));
        FakeOstrum http(Scheme::Http);
        EXPECT_EQ(http.ca_file(), "");
        EXPECT_EQ(http.base_url(), "http://127.0.0.1:" + std::to_string(http.port()));
        EXPECT_NE(http.port(), https.port());
    }
    // The fake's destructor has removed the file.
    EXPECT_FALSE(std::filesystem::exists(ca_file));
}

}  // namespace
}  // namespace plenko
