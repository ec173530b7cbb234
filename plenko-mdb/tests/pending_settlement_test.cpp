// Settlements the backend did not take during their cycle: the real daemon keeps them from the
// machine's report on and sends them again with the same UUID between later cycles, in memory
// or, with `pending_settlements` set, in an SQLite file that outlives the process; what is owed
// never waits for the hardware, never holds a customer up and is never lost without a word.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "plenko-mdb/src/settlement_stores.hpp"
#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/sockets/refusing_port.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

const std::string kCommit = R"(POST /vend/commit {"uuid":"<uuid>"})";

// The retry interval the tests give the daemon instead of half a minute.
constexpr auto kShortRetry = 1s;

// One pause of 200 ms between the session's two commit attempts, and a long session deadline.
MdbConfig one_commit_retry() {
    MdbConfig mdb = default_mdb();
    mdb.session_timeout_secs = 60;
    mdb.commit_max_retries = 1;
    return mdb;
}

// A board that confirms the money format, on which the customer asks for item 12 at 1.50 as
// soon as funds are offered, and the machine dispenses it once the vend is approved, unless
// `report` is false: then the test sends the report.
void script_a_vend(DaemonRig& rig, bool report = true) {
    rig.answer_handshake();
    rig.board.answer(ScriptedBoard::Match::StartsWith, "C,START,",
                     {ScriptedBoard::line("c,STATUS,VEND,1.50,12")});
    if (report) {
        rig.board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
    }
}

bool is_commit_failure(std::string_view line) {
    return line.starts_with("error: api: ");
}

// The requests after the balance query and the reservation: every one a commit of the vend.
void expect_only_commits_of_the_vend(const DaemonRig& rig, std::size_t commits) {
    const BackendView view = backend_view(rig.ostrum.requests());
    ASSERT_TRUE(view.uuid.has_value());
    const std::vector<std::string> settled(view.requests.begin() + 2, view.requests.end());
    EXPECT_EQ(settled, std::vector<std::string>(commits, kCommit)) << ::testing::PrintToString(view.requests);
    const auto reservation = rig.ostrum.reservation(*view.uuid);
    ASSERT_TRUE(reservation.has_value());
    EXPECT_EQ(reservation->state, ReservationState::Committed);
}

// Waits for the count-th commit and for the daemon's answer to it: retries come before a
// cycle, so the first cycle line read after the request was written after its answer.
bool commits_answered(const DaemonRig& rig, std::size_t count, std::chrono::milliseconds patience) {
    if (!rig.ostrum.wait_for_requests_to(Endpoint::Commit, count, patience)) {
        return false;
    }
    const auto sent = rig.ostrum.requests().back().received;
    return rig.daemon->wait_until(
        [sent](const std::vector<WatchedProgram::Line>& lines) {
            return std::ranges::any_of(lines, [sent](const auto& line) { return line.read_at > sent; });
        },
        kPatience);
}

TEST(PendingSettlementTest, CommitThatFailedIsSentAgainOnceTheBackendRecovers) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, one_commit_retry());
    rig.retry_settlements_after(kShortRetry);
    script_a_vend(rig);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_next(Endpoint::Commit, Fault::respond(503), 2);
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.daemon->wait_for_line(is_commit_failure, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());

    // The third commit is the queue's, one retry interval later; the cycles go on meanwhile.
    ASSERT_TRUE(commits_answered(rig, 3, kPatience));
    expect_only_commits_of_the_vend(rig, 3);
    for (const std::string& line : rig.daemon->texts()) {
        EXPECT_TRUE(line == "cycle: NoCard" || is_commit_failure(line)) << line;
    }
    EXPECT_EQ(std::ranges::count_if(rig.daemon->texts(), is_commit_failure), 1);
}

// How the first daemon ends after its commit failed: killed outright, or stopped in order
// while the vend was under way (the stop waits for the vend to end, but ends the commit's
// retries after the first attempt).
struct EndCase {
    const char* name;
    bool machine_reports_at_once;
    std::function<void(DaemonRig&)> end;
    std::size_t requests_of_the_first_run;  // balance, reserve and the session's commits
};

void kill_after_the_failure(DaemonRig& rig) {
    ASSERT_TRUE(rig.daemon->wait_for_line(is_commit_failure, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    rig.daemon.reset();  // SIGKILL
}

void stop_while_the_vend_is_under_way(DaemonRig& rig) {
    ASSERT_TRUE(rig.board.wait_for_line("C,VEND,1.50", kPatience));
    ASSERT_EQ(::kill(rig.daemon->pid(), SIGTERM), 0);
    rig.board.send_line("c,VEND,SUCCESS");
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 0);
    EXPECT_TRUE(std::ranges::any_of(rig.daemon->texts(), is_commit_failure))
        << ::testing::PrintToString(rig.daemon->texts());
}

const EndCase kEnds[] = {
    {"KilledAfterTheFailure", true, kill_after_the_failure, 4},
    {"StoppedDuringTheVend", false, stop_while_the_vend_is_under_way, 3},
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class DurablePendingSettlementTest : public ::testing::TestWithParam<EndCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, DurablePendingSettlementTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DurablePendingSettlementTest, NextStartSendsTheCommitAtOnce) {
    const EndCase& c = GetParam();
    DaemonRig rig(ScriptedBoard::Link::Tcp, one_commit_retry());
    rig.retry_settlements_after(kShortRetry);
    rig.config.mdb.pending_settlements = (rig.dir.path() / "pending.sqlite3").string();
    script_a_vend(rig, c.machine_reports_at_once);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_next(Endpoint::Commit, Fault::respond(503), 2);
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    c.end(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(rig.ostrum.request_count(), c.requests_of_the_first_run);

    rig.start();
    ASSERT_TRUE(commits_answered(rig, 3, kPatience));
    expect_only_commits_of_the_vend(rig, 3);
    for (const std::string& line : rig.daemon->texts()) {
        EXPECT_EQ(line, "cycle: NoCard");
    }
}

std::filesystem::path store_in(const DaemonRig& rig) {
    return rig.dir.path() / "pending.sqlite3";
}

std::vector<std::string> owed_uuids(const std::filesystem::path& store) {
    const auto owed = SqliteSettlementStore::read(store.string());
    EXPECT_TRUE(owed.has_value()) << owed.error();
    std::vector<std::string> uuids;
    for (const PendingSettlement& settlement : owed.value_or(std::vector<PendingSettlement>{})) {
        uuids.push_back(settlement.uuid);
    }
    return uuids;
}

// Reservations at the backend that an earlier run of the daemon owes commits for, kept in the
// rig's store.
std::vector<std::string> owe_commits(DaemonRig& rig, std::size_t count) {
    rig.ostrum.add_card(kUid, "100.00");
    OstrumClient client = built_client(rig.ostrum.base_url(), kDeviceToken);
    auto store = SqliteSettlementStore::open(store_in(rig).string());
    EXPECT_TRUE(store.has_value());
    std::vector<std::string> uuids;
    for (std::size_t i = 0; i < count && store; ++i) {
        const std::string uuid = "7f1e2d3c-4b5a-4968-8776-00000000000" + std::to_string(i);
        EXPECT_TRUE(client.reserve(uuid, kUid, "1.50", "12").has_value());
        EXPECT_TRUE(
            (*store)->add({.uuid = uuid, .kind = SettlementKind::Commit, .item = "12", .amount = "1.50"}));
        uuids.push_back(uuid);
    }
    rig.config.mdb.pending_settlements = store_in(rig).string();
    rig.ostrum.clear_requests();
    return uuids;
}

// A crash, a watchdog's kill or a power cut while the session still retries the commit: the
// commit was kept the moment the machine reported the vend, so the next start sends it.
TEST(PendingSettlementTest, KilledDuringTheCommitRetriesTheNextStartSendsThatCommit) {
    MdbConfig mdb = one_commit_retry();
    mdb.commit_max_retries = 4;
    DaemonRig rig(ScriptedBoard::Link::Tcp, mdb);
    rig.config.mdb.pending_settlements = store_in(rig).string();
    script_a_vend(rig);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_next(Endpoint::Commit, Fault::respond(503), 2);
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    // The second attempt has failed; the third follows a pause of 400 ms.
    ASSERT_TRUE(rig.ostrum.wait_for_requests_to(Endpoint::Commit, 2, kPatience));
    ::kill(rig.daemon->pid(), SIGKILL);
    ASSERT_TRUE(rig.daemon->wait_for_exit(kPatience).has_value());
    ASSERT_EQ(rig.ostrum.request_count(), 4U) << "the third attempt came before the kill";

    rig.start();
    ASSERT_TRUE(commits_answered(rig, 3, kPatience));
    expect_only_commits_of_the_vend(rig, 3);
    EXPECT_EQ(owed_uuids(store_in(rig)), std::vector<std::string>{});
}

// Without a store that outlives the process, a stop gives what is owed a last try and then
// names it on standard error, so that it can be settled by hand.
TEST(PendingSettlementTest, AStopWithACommitOwedInMemoryNamesItOnStandardError) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, one_commit_retry());
    rig.environment.emplace_back("STATE_DIRECTORY", std::nullopt);
    script_a_vend(rig, false);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_always(Endpoint::Commit, Fault::respond(503));
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.board.wait_for_line("C,VEND,1.50", kPatience));
    ASSERT_EQ(::kill(rig.daemon->pid(), SIGTERM), 0);
    rig.board.send_line("c,VEND,SUCCESS");
    ASSERT_EQ(rig.daemon->wait_for_exit(kPatience), 0);

    const BackendView view = backend_view(rig.ostrum.requests());
    ASSERT_TRUE(view.uuid.has_value());
    const std::vector<std::string> texts = rig.daemon->texts();
    EXPECT_EQ(
        std::ranges::count(texts, "error: unsettled commit " + *view.uuid + " for item 12, amount 1.50"), 1)
        << ::testing::PrintToString(texts);
    // The session's attempt (the stop ends its retries) and the last try.
    const std::vector<std::string> settled(view.requests.begin() + 2, view.requests.end());
    EXPECT_EQ(settled, std::vector<std::string>(2, kCommit)) << ::testing::PrintToString(view.requests);
}

// A commit_max_retries far beyond reason: the session's retries end at a stop (and after a minute
// at the latest), the machine hears "C,STOP" and the commit stays owed in the store.
TEST(PendingSettlementTest, AStopEndsTheCommitRetriesAndLeavesTheCommitOwed) {
    MdbConfig mdb = one_commit_retry();
    mdb.commit_max_retries = 4'294'967'295U;
    DaemonRig rig(ScriptedBoard::Link::Tcp, mdb);
    rig.config.mdb.pending_settlements = store_in(rig).string();
    script_a_vend(rig);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_always(Endpoint::Commit, Fault::respond(503));
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.ostrum.wait_for_requests_to(Endpoint::Commit, 3, kPatience));
    ASSERT_EQ(::kill(rig.daemon->pid(), SIGTERM), 0);
    ASSERT_EQ(rig.daemon->wait_for_exit(kPatience), 0);

    const std::vector<std::string> lines = rig.board.received();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "C,STOP");
    const BackendView view = backend_view(rig.ostrum.requests());
    ASSERT_TRUE(view.uuid.has_value());
    EXPECT_EQ(owed_uuids(store_in(rig)), std::vector<std::string>{*view.uuid});
}

// The vending machine is off, so the board refuses connections and every start ends with
// status 101: what an earlier run owes reaches the backend all the same.
TEST(PendingSettlementTest, AStartWithTheBoardRefusingStillSendsWhatIsOwed) {
    DaemonRig rig;
    const std::vector<std::string> owed = owe_commits(rig, 1);
    const RefusingPort refusing;
    rig.config.transport.link = TransportConfig::Tcp{refusing.addr()};
    const auto started = std::chrono::steady_clock::now();
    rig.start();
    const auto commit = rig.ostrum.wait_for_request(
        [](const RecordedRequest& request) { return request.endpoint == Endpoint::Commit; }, 20s);
    ASSERT_TRUE(commit.has_value());
    std::cout << "owed commit received "
              << std::chrono::duration_cast<std::chrono::milliseconds>(commit->received - started).count()
              << " ms after the start, with the board refusing connections\n";
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 101);
    EXPECT_EQ(rig.ostrum.reservation(owed[0])->state, ReservationState::Committed);
    EXPECT_EQ(owed_uuids(store_in(rig)), std::vector<std::string>{});
}

// With settlements owed into a backend that hangs on every commit, a customer's card is offered
// its balance without waiting for them: after the first commit that meets the hang, no
// settlement request goes out for the retry interval.
TEST(PendingSettlementTest, OwedSettlementsIntoAHangingBackendDoNotHoldACustomerUp) {
    DaemonRig rig;
    static_cast<void>(owe_commits(rig, 5));
    rig.ostrum.fail_always(Endpoint::Commit, Fault::delayed(120s));
    rig.answer_handshake();
    rig.start();
    // The first commit goes out before the board is linked, and runs into the client's time-out.
    ASSERT_TRUE(rig.ostrum.wait_for_requests_to(Endpoint::Commit, 1, kPatience));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: NoCard", 2 * kPatience))
        << ::testing::PrintToString(rig.daemon->texts());

    const auto presented = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.cards.present(kUid));
    ASSERT_TRUE(rig.board.wait_for_line([](std::string_view line) { return line.starts_with("C,START,"); },
                                        kPatience));
    std::cout << "card to C,START with 5 settlements owed into a hanging backend: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       presented)
                     .count()
              << " ms\n";
    std::size_t commits = 0;
    for (const RecordedRequest& request : rig.ostrum.requests()) {
        commits += request.endpoint == Endpoint::Commit ? 1 : 0;
    }
    EXPECT_EQ(commits, 1U);
}

TEST(PendingSettlementTest, ADamagedStoreIsSetAsideAndTheDaemonSells) {
    DaemonRig rig;
    rig.answer_handshake();
    rig.config.mdb.pending_settlements = store_in(rig).string();
    static_cast<void>(rig.dir.write_file("pending.sqlite3", std::string(8192, 'x')));
    rig.start();
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: NoCard", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    std::vector<std::string> set_aside;
    for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path())) {
        if (entry.path().filename().string().starts_with("pending.sqlite3.damaged-")) {
            set_aside.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(set_aside.size(), 1U);
    EXPECT_EQ(owed_uuids(store_in(rig)), std::vector<std::string>{});
}

// An operator's clean-up removes the store while the daemon runs: the next write notices and
// makes it again with everything still owed, so that a restart loses nothing.
TEST(PendingSettlementTest, AStoreDeletedUnderTheDaemonIsMadeAgainWithWhatIsOwed) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, one_commit_retry());
    rig.retry_settlements_after(kShortRetry);
    rig.config.mdb.pending_settlements = store_in(rig).string();
    script_a_vend(rig);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_always(Endpoint::Commit, Fault::respond(503));
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.daemon->wait_for_line(is_commit_failure, kPatience));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(store_in(rig).string() + suffix);
    }
    // The session made two attempts; after two retries the first retry's write has happened.
    ASSERT_TRUE(rig.ostrum.wait_for_requests_to(Endpoint::Commit, 4, kPatience));
    rig.daemon.reset();  // SIGKILL

    const BackendView view = backend_view(rig.ostrum.requests());
    ASSERT_TRUE(view.uuid.has_value());
    EXPECT_EQ(owed_uuids(store_in(rig)), std::vector<std::string>{*view.uuid});
}

}  // namespace
}  // namespace plenko::test
