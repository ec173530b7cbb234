// One vend cycle of the real daemon, end to end: a card presented on the serial reader, the
// board's answers scripted per case, the backend played by the fake ostrum service. Each case
// states the exact lines the board receives, the exact requests the backend receives and the
// daemon's line on standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

using Match = ScriptedBoard::Match;
using Step = ScriptedBoard::Step;

struct BoardAnswer {
    Match match;
    std::string received;
    std::vector<Step> steps;
};

struct BackendFault {
    Endpoint endpoint;
    Fault fault;
    int count = 0;  // 0: every request from then on
};

// Between two requests at the backend (indices into the request log) at least this much time
// passed: the daemon's own pauses and deadlines.
struct Gap {
    std::size_t from;
    std::size_t to;
    std::chrono::milliseconds at_least;
};

struct VendCase {
    const char* name;
    ScriptedBoard::Link link = ScriptedBoard::Link::Tcp;
    MdbConfig mdb = default_mdb();
    std::optional<std::string> balance = "12.50";  // nothing: the backend does not know the card
    int cards = 1;  // times the card is presented before the daemon starts, one cycle each
    std::vector<BoardAnswer> board = {};
    std::vector<BackendFault> faults = {};
    // What the board receives after the cycle's "C,1" and before the next cycle's "C,1".
    std::vector<std::string> board_lines = {};
    std::vector<std::string> requests = {};
    std::string log_line = {};
    std::optional<ReservationState> reservation = {};
    std::vector<Gap> gaps = {};
};

MdbConfig mdb_with(std::uint32_t scale_factor, std::uint64_t session_timeout_secs,
                   std::uint32_t commit_max_retries) {
    MdbConfig mdb = default_mdb();
    mdb.scale_factor = scale_factor;
    mdb.session_timeout_secs = session_timeout_secs;
    mdb.commit_max_retries = commit_max_retries;
    return mdb;
}

BoardAnswer on_start(std::vector<Step> steps) {
    return {Match::StartsWith, "C,START,", std::move(steps)};
}
BoardAnswer on(std::string received, std::vector<Step> steps) {
    return {Match::Equals, std::move(received), std::move(steps)};
}
Step line(std::string text, std::chrono::milliseconds delay = {}) {
    return ScriptedBoard::line(std::move(text), delay);
}
// A line that is not UTF-8, and one far longer than any line the board may send.
const Step kGarbledLine = ScriptedBoard::raw("c,VEND,\xff\xfe\n");
const Step kOverLongLine = ScriptedBoard::raw(std::string(70'000, 'x') + "\n");

const std::string kBalance = "GET /balance?uid=04A1B2C3";
const std::string kReserve150 =
    R"(POST /vend/reserve {"amount":"1.50","item_number":"12","uid":"04A1B2C3","uuid":"<uuid>"})";
const std::string kCommit = R"(POST /vend/commit {"uuid":"<uuid>"})";
const std::string kRelease = R"(POST /vend/release {"uuid":"<uuid>"})";

// The machine asks for item 12 at 1.50 as soon as funds are offered.
const BoardAnswer kSelect150 = on_start({line("c,STATUS,VEND,1.50,12")});

// The largest time-out a TOML file can hold (its integers are signed 64-bit).
const std::uint64_t kLargestTimeout = std::numeric_limits<std::int64_t>::max();
// About 317 years: a deadline this far out does not fit the monotonic clock.
const std::uint64_t kBeyondClock = 10'000'000'000;

const VendCase kCases[] = {
    {.name = "Committed",
     .board = {kSelect150, on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "ReleasedOnVendFailure",
     .board = {kSelect150, on("C,VEND,1.50", {line("c,ERR,VEND 3")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kRelease},
     .log_line = "cycle: Released",
     .reservation = ReservationState::Released},
    {.name = "DeniedWhenTheBackendRefuses",
     .balance = "1.00",
     .board = {kSelect150},
     .board_lines = {"C,START,1.00", "C,VEND,-1", "C,STOP"},
     .requests = {kBalance, kReserve150},
     .log_line = "cycle: Denied"},
    {.name = "UnknownCard",
     .balance = std::nullopt,
     .board = {kSelect150},
     .board_lines = {"C,DISPLAY,Unbekannte Karte"},
     .requests = {kBalance},
     .log_line = "cycle: NoCard"},
    {.name = "LargeBalanceOfferedAsTheBusMaximum",
     .balance = "1000.00",
     .board = {on_start({line("c,STATUS,VEND,700.00,3")}), on("C,VEND,655.35", {line("c,VEND,SUCCESS")})},
     // The reservation holds the full price; only the bus line is capped.
     .board_lines = {"C,START,655.35", "C,VEND,655.35", "C,STOP"},
     .requests =
         {kBalance,
          R"(POST /vend/reserve {"amount":"700.00","item_number":"3","uid":"04A1B2C3","uuid":"<uuid>"})",
          kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "NegativeBalance",
     .faults = {{Endpoint::Balance, Fault::respond(200, R"({"data":{"balance":"-3.00","holder":null}})"), 1}},
     .board_lines = {},
     .requests = {kBalance},
     .log_line = "error: config error: bad amount: -3.00"},
    {.name = "BalanceQueryFails",
     .faults = {{Endpoint::Balance, Fault::respond(500), 1}},
     .board_lines = {},
     .requests = {kBalance},
     .log_line = "error: api: http 500"},
    // Outside text stays on its line: a break and a byte that is not UTF-8 are escaped.
    {.name = "BalanceRefusedWithATextOfTwoLines",
     .faults = {{Endpoint::Balance, Fault::respond(422, "card blocked\nsee office \xff", "text/plain"), 1}},
     .board_lines = {},
     .requests = {kBalance},
     .log_line = R"(error: api: unprocessable: card blocked\nsee office \xff)"},
    {.name = "VendFailureOneBeforeTheSelectionIsIgnored",
     .board = {on_start({line("c,ERR,VEND 1"), line("c,STATUS,IDLE"), line("c,STATUS,VEND,1.50,12")}),
               on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    // The session time-out is far beyond the test's patience, so only the machine's line can
    // end this session.
    {.name = "VendFailureFiveEndsTheSelection",
     .mdb = mdb_with(1, 600, 2),
     .board = {on_start({line("c,ERR,VEND 5")})},
     .board_lines = {"C,START,12.50", "C,STOP"},
     .requests = {kBalance},
     .log_line = "cycle: SessionTimeout"},
    {.name = "SelectionTimeOut",
     .mdb = mdb_with(1, 1, 2),
     .board_lines = {"C,START,12.50", "C,STOP"},
     .requests = {kBalance},
     .log_line = "cycle: SessionTimeout"},
    {.name = "ZeroSessionTimeoutStopsWithoutReading",
     .mdb = mdb_with(1, 0, 2),
     .board = {kSelect150},
     .board_lines = {"C,START,12.50", "C,STOP"},
     .requests = {kBalance},
     .log_line = "cycle: SessionTimeout"},
    // The second deadline counts from the approval, so the release comes at least a second
    // after the reservation.
    {.name = "ResultTimeOutReleases",
     .mdb = mdb_with(1, 1, 2),
     .board = {kSelect150},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kRelease},
     .log_line = "cycle: Released",
     .reservation = ReservationState::Released,
     .gaps = {{1, 2, 1000ms}}},
    {.name = "CommitRetriedThenCommitted",
     .board = {kSelect150, on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .faults = {{Endpoint::Commit, Fault::respond(500), 1}},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed,
     .gaps = {{2, 3, 200ms}}},
    {.name = "CommitGivenUpAfterItsRetries",
     .board = {kSelect150, on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .faults = {{Endpoint::Commit, Fault::respond(500), 2}, {Endpoint::Commit, Fault::respond(503), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit, kCommit, kCommit},
     .log_line = "error: api: http 503",
     .reservation = ReservationState::Reserved,
     .gaps = {{2, 3, 200ms}, {3, 4, 400ms}}},
    {.name = "NoCommitRetriesMeansOneAttempt",
     .mdb = mdb_with(1, 3, 0),
     .board = {kSelect150, on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .faults = {{Endpoint::Commit, Fault::respond(502), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "error: api: http 502",
     .reservation = ReservationState::Reserved},
    // 1.25 is 12.5 machine units of ten cents: the price comes back lowered to 1.20.
    {.name = "ScaleFactorTen",
     .mdb = mdb_with(10, 3, 2),
     .board = {on_start({line("c,STATUS,VEND,1.25,7")}), on("C,VEND,1.20", {line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.20", "C,STOP"},
     .requests =
         {kBalance,
          R"(POST /vend/reserve {"amount":"1.20","item_number":"7","uid":"04A1B2C3","uuid":"<uuid>"})",
          kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "SecondVendRequestWhileWaitingIsIgnored",
     .board = {kSelect150, on("C,VEND,1.50", {line("c,STATUS,VEND,2.00,13"), line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    // A session time-out too long for the clock waits without a deadline: a selection that
    // comes a little later is still served.
    {.name = "SessionTimeoutBeyondTheClock",
     .mdb = mdb_with(1, kBeyondClock, 2),
     .board = {on_start({line("c,STATUS,VEND,1.50,12", 300ms)}),
               on("C,VEND,1.50", {line("c,VEND,SUCCESS", 300ms)})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "LargestSessionTimeout",
     .mdb = mdb_with(1, kLargestTimeout, 2),
     .board = {on_start({line("c,STATUS,VEND,1.50,12", 300ms)}),
               on("C,VEND,1.50", {line("c,ERR,VEND 3", 300ms)})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kRelease},
     .log_line = "cycle: Released",
     .reservation = ReservationState::Released},
    {.name = "CommittedOverSerialLine",
     .link = ScriptedBoard::Link::PseudoTerminal,
     .board = {kSelect150, on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "GarbledLinesWhileWaitingForTheResultAreIgnored",
     .board = {kSelect150, on("C,VEND,1.50", {kGarbledLine, kOverLongLine, line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    {.name = "GarbledLineBeforeTheSelectionIsIgnored",
     .board = {on_start({kGarbledLine, line("c,STATUS,VEND,1.50,12")}),
               on("C,VEND,1.50", {line("c,VEND,SUCCESS")})},
     .board_lines = {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     .requests = {kBalance, kReserve150, kCommit},
     .log_line = "cycle: Committed",
     .reservation = ReservationState::Committed},
    // The machine's selection comes only after its session has timed out. The next customer's
    // balance query takes a while, so the late line is surely waiting when funds are offered
    // again; it must not be taken as that customer's choice.
    {.name = "LateSelectionIsNotChargedToTheNextCard",
     .mdb = mdb_with(1, 1, 2),
     .cards = 2,
     .board = {on("C,STOP", {line("c,STATUS,VEND,1.50,12")})},
     .faults = {{Endpoint::Balance, Fault::delayed(0ms), 1}, {Endpoint::Balance, Fault::delayed(300ms), 1}},
     .board_lines = {"C,START,12.50", "C,STOP", "C,1", "C,START,12.50", "C,STOP"},
     .requests = {kBalance, kBalance},
     .log_line = "cycle: SessionTimeout"},
    // Without a definite refusal the reservation may exist after all: the vend is denied as
    // usual and the reservation released.
    {.name = "ReserveAnswerLostIsReleased",
     .board = {kSelect150},
     .faults = {{Endpoint::Reserve, Fault::lose_answer(), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,-1", "C,STOP"},
     .requests = {kBalance, kReserve150, kReserve150, kRelease},
     .log_line = "cycle: Denied",
     .reservation = ReservationState::Released},
    {.name = "ReserveServerErrorIsReleased",
     .board = {kSelect150},
     .faults = {{Endpoint::Reserve, Fault::respond(503), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,-1", "C,STOP"},
     .requests = {kBalance, kReserve150, kRelease},
     .log_line = "cycle: Denied"},
    // The client gives up after 10 s; the backend is still working on the request then.
    {.name = "ReserveTimeOutIsReleased",
     .board = {kSelect150},
     .faults = {{Endpoint::Reserve, Fault::delayed(60s), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,-1", "C,STOP"},
     .requests = {kBalance, kReserve150, kRelease},
     .log_line = "cycle: Denied"},
    {.name = "ReserveRefusedWithAnotherClientErrorReleasesNothing",
     .board = {kSelect150},
     .faults = {{Endpoint::Reserve, Fault::respond(409), 0}},
     .board_lines = {"C,START,12.50", "C,VEND,-1", "C,STOP"},
     .requests = {kBalance, kReserve150},
     .log_line = "cycle: Denied"},
    {.name = "SelectionTimeOutOverSerialLine",
     .link = ScriptedBoard::Link::PseudoTerminal,
     .mdb = mdb_with(1, 1, 2),
     .board_lines = {"C,START,12.50", "C,STOP"},
     .requests = {kBalance},
     .log_line = "cycle: SessionTimeout"},
};

void PrintTo(const VendCase& c, std::ostream* out) {
    *out << c.name;
}

class VendCycleTest : public ::testing::TestWithParam<VendCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, VendCycleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The card waits on the reader before the daemon starts, so the first cycle is the card's and
// the second one starts with the next "C,1".
TEST_P(VendCycleTest, BoardBackendAndLogSeeExactlyTheCycle) {
    const VendCase& c = GetParam();
    DaemonRig rig(c.link, c.mdb);
    rig.answer_handshake();
    for (const BoardAnswer& answer : c.board) {
        rig.board.answer(answer.match, answer.received, answer.steps);
    }
    if (c.balance) {
        rig.ostrum.add_card(kUid, *c.balance, "Ada Lovelace");
    }
    for (const BackendFault& fault : c.faults) {
        if (fault.count == 0) {
            rig.ostrum.fail_always(fault.endpoint, fault.fault);
        } else {
            rig.ostrum.fail_next(fault.endpoint, fault.fault, fault.count);
        }
    }
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    // A card shown during a session is dropped with it: each further customer shows the card
    // once the daemon enables the machine for the next one.
    for (int card = 1; card < c.cards; ++card) {
        ASSERT_TRUE(rig.board.wait_until(
            [card](const std::vector<std::string>& lines) {
                auto stops = 0;
                for (auto line = lines.begin(); line != lines.end(); ++line) {
                    stops += *line == "C,STOP" ? 1 : 0;
                    if (stops == card && *line == "C,1") {
                        return true;
                    }
                }
                return false;
            },
            kPatience));
        ASSERT_TRUE(rig.cards.present(kUid));
    }

    std::vector<std::string> expected = rig.handshake_lines();
    expected.emplace_back("C,1");
    expected.insert(expected.end(), c.board_lines.begin(), c.board_lines.end());
    expected.emplace_back("C,1");
    EXPECT_EQ(first(rig.board_lines(expected.size()), expected.size()), expected);

    // The next cycle has begun, so this one's requests are all in.
    const auto requests = rig.ostrum.requests();
    const BackendView view = backend_view(requests);
    EXPECT_EQ(view.requests, c.requests);
    if (view.uuid) {
        EXPECT_TRUE(is_uuid_v4(*view.uuid)) << *view.uuid;
    }
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kDeviceToken) << request.path;
    }
    for (const Gap& gap : c.gaps) {
        ASSERT_LT(gap.to, requests.size());
        EXPECT_GE(requests[gap.to].received - requests[gap.from].received, gap.at_least)
            << "between request " << gap.from << " and " << gap.to;
    }

    const auto reservations = rig.ostrum.reservations();
    if (c.reservation) {
        ASSERT_EQ(reservations.size(), 1U);
        EXPECT_EQ(reservations[0].state, *c.reservation);
        EXPECT_EQ(reservations[0].uuid, view.uuid);
    } else {
        EXPECT_TRUE(reservations.empty());
    }

    ASSERT_TRUE(rig.daemon->wait_until([](const auto& lines) { return !lines.empty(); }, kPatience));
    const auto log = rig.daemon->texts();
    EXPECT_EQ(log.front(), c.log_line);
    // A refusal's text stays between the backend and the daemon.
    for (const std::string& text : log) {
        EXPECT_EQ(text.find("insufficient"), std::string::npos) << text;
    }
}

// A card presented while the daemon already polls the reader starts a cycle of its own
// between the empty ones.
TEST(VendCycleWhileRunningTest, CardPresentedBetweenEmptyCycles) {
    DaemonRig rig;
    rig.answer_handshake();
    rig.board.answer(kSelect150.match, kSelect150.received, kSelect150.steps);
    rig.board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
    rig.ostrum.add_card(kUid, "12.50");
    rig.start();
    const auto empty_cycles = [](const auto& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const WatchedProgram::Line& line) {
                   return line.text == "cycle: NoCard";
               }) >= 2;
    };
    ASSERT_TRUE(rig.daemon->wait_until(empty_cycles, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());

    ASSERT_TRUE(rig.cards.present(kUid));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: Committed", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    for (const std::string& text : rig.daemon->texts()) {
        EXPECT_TRUE(text == "cycle: NoCard" || text == "cycle: Committed") << text;
    }
    ASSERT_TRUE(rig.board.wait_for_line("C,STOP", kPatience));
    std::vector<std::string> session;
    for (const std::string& line : rig.board.received()) {
        if (line != "C,1") {
            session.push_back(line);
        }
    }
    std::vector<std::string> expected = rig.handshake_lines();
    expected.insert(expected.end(), {"C,START,12.50", "C,VEND,1.50", "C,STOP"});
    EXPECT_EQ(session, expected);
    EXPECT_EQ(backend_view(rig.ostrum.requests()).requests,
              (std::vector<std::string>{kBalance, kReserve150, kCommit}));
}

// A card held to the reader while the machine vends for the customer before is theirs or a
// passer-by's: the next session must not start with it.
TEST(VendCycleWhileRunningTest, ACardShownDuringTheVendIsNotServedAfterIt) {
    const std::string left_behind = "0BB0";
    DaemonRig rig;
    rig.answer_handshake();
    rig.board.answer(kSelect150.match, kSelect150.received, kSelect150.steps);
    // The machine takes its time to vend, long enough for the next card to reach the reader.
    rig.board.answer(ScriptedBoard::Match::Equals, "C,VEND,1.50",
                     {ScriptedBoard::line("c,VEND,SUCCESS", 500ms)});
    rig.ostrum.add_card(kUid, "12.50");
    rig.ostrum.add_card(left_behind, "30.00");
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();

    ASSERT_TRUE(rig.board.wait_for_line("C,VEND,1.50", kPatience));
    ASSERT_TRUE(rig.cards.present(left_behind));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: Committed", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    // Two whole cycles after the vend that found no card: the card shown during it was dropped.
    const auto empty_cycles_after_the_vend = [](const auto& lines) {
        const auto vend = std::find_if(lines.begin(), lines.end(), [](const WatchedProgram::Line& line) {
            return line.text == "cycle: Committed";
        });
        return std::count_if(vend, lines.end(), [](const WatchedProgram::Line& line) {
                   return line.text == "cycle: NoCard";
               }) >= 2;
    };
    ASSERT_TRUE(rig.daemon->wait_until(empty_cycles_after_the_vend, kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    EXPECT_EQ(backend_view(rig.ostrum.requests()).requests,
              (std::vector<std::string>{kBalance, kReserve150, kCommit}));
}

// The board hangs up in the middle of a session: the cycle fails with the closed connection,
// without "C,STOP" and without settling the reservation, and the daemon lives on: it connects
// again and repeats the money-format handshake before its next cycle.
struct HangUpCase {
    const char* name;
    std::vector<BoardAnswer> board;
    std::string hang_up_after;
    std::vector<std::string> board_lines;
    std::vector<std::string> requests;
    std::optional<ReservationState> reservation;
};

const HangUpCase kHangUps[] = {
    {"WhileWaitingForTheSelection", {}, "C,START,12.50", {"C,START,12.50"}, {kBalance}, std::nullopt},
    {"WhileWaitingForTheResult",
     {kSelect150},
     "C,VEND,1.50",
     {"C,START,12.50", "C,VEND,1.50"},
     {kBalance, kReserve150},
     ReservationState::Reserved},
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardHangUpTest : public ::testing::TestWithParam<HangUpCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, BoardHangUpTest, ::testing::ValuesIn(kHangUps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BoardHangUpTest, CycleFailsAndTheDaemonCarriesOn) {
    const HangUpCase& c = GetParam();
    DaemonRig rig;
    rig.answer_handshake();
    for (const BoardAnswer& answer : c.board) {
        rig.board.answer(answer.match, answer.received, answer.steps);
    }
    rig.ostrum.add_card(kUid, "12.50");
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();

    ASSERT_TRUE(rig.board.wait_for_line(c.hang_up_after, kPatience))
        << ::testing::PrintToString(rig.board.received());
    rig.board.close_connection();

    ASSERT_TRUE(rig.daemon->wait_until([](const auto& lines) { return !lines.empty(); }, kPatience));
    EXPECT_EQ(rig.daemon->texts().front(), "error: mdb: connection closed");

    const std::vector<std::string> handshake = rig.handshake_lines();
    std::vector<std::string> expected = handshake;
    expected.emplace_back("C,1");
    expected.insert(expected.end(), c.board_lines.begin(), c.board_lines.end());
    expected.insert(expected.end(), handshake.begin(), handshake.end());
    expected.emplace_back("C,1");
    EXPECT_EQ(first(rig.board_lines(expected.size()), expected.size()), expected);
    EXPECT_TRUE(rig.daemon->running());
    EXPECT_EQ(backend_view(rig.ostrum.requests()).requests, c.requests);
    const auto reservations = rig.ostrum.reservations();
    if (c.reservation) {
        ASSERT_EQ(reservations.size(), 1U);
        EXPECT_EQ(reservations[0].state, *c.reservation);
    } else {
        EXPECT_TRUE(reservations.empty());
    }
}

}  // namespace
}  // namespace plenko::test
