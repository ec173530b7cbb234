// Settlements the backend did not take during their cycle: the real daemon keeps them and
// sends them again with the same UUID between later cycles, in memory or, with
// `pending_settlements` set, in an SQLite file that outlives the process.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

const std::string kCommit = R"(POST /vend/commit {"uuid":"<uuid>"})";

// The daemon retries a pending settlement at most every 30 s; the wait allows for a slow build.
constexpr auto kRetryPatience = 30s + kPatience;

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
    script_a_vend(rig);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_next(Endpoint::Commit, Fault::respond(503), 2);
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.daemon->wait_for_line(is_commit_failure, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());

    // The third commit is the queue's, about 30 s later; the cycles go on meanwhile.
    ASSERT_TRUE(commits_answered(rig, 3, kRetryPatience));
    expect_only_commits_of_the_vend(rig, 3);
    for (const std::string& line : rig.daemon->texts()) {
        EXPECT_TRUE(line == "cycle: NoCard" || is_commit_failure(line)) << line;
    }
    EXPECT_EQ(std::ranges::count_if(rig.daemon->texts(), is_commit_failure), 1);
}

// How the first daemon ends after its commit failed: killed outright, or stopped in order
// while the vend was under way (the stop waits for the vend to end).
struct EndCase {
    const char* name;
    bool machine_reports_at_once;
    std::function<void(DaemonRig&)> end;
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
    {"KilledAfterTheFailure", true, kill_after_the_failure},
    {"StoppedDuringTheVend", false, stop_while_the_vend_is_under_way},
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
    rig.config.mdb.pending_settlements = (rig.dir.path() / "pending.sqlite3").string();
    script_a_vend(rig, c.machine_reports_at_once);
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.fail_next(Endpoint::Commit, Fault::respond(503), 2);
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    c.end(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(rig.ostrum.request_count(), 4U);

    rig.start();
    // Far sooner than the 30 s a settlement kept during this run would wait.
    ASSERT_TRUE(commits_answered(rig, 3, kPatience));
    expect_only_commits_of_the_vend(rig, 3);
    for (const std::string& line : rig.daemon->texts()) {
        EXPECT_EQ(line, "cycle: NoCard");
    }
}

}  // namespace
}  // namespace plenko::test
