// The daemon in the field: a board link that goes away and comes back, a card reader that is
// unplugged and plugged in again, and an orderly stop on SIGTERM, SIGINT or SIGHUP. Each case runs the
// real program against the scripted board, the fake ostrum service and readers on
// pseudo-terminals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/sockets/unanswered_address.hpp"
#include "testing/src/terminal/pluggable_card_terminal.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

const std::string kBalance = "GET /balance?uid=04A1B2C3";
const std::string kReserve150 =
    R"(POST /vend/reserve {"amount":"1.50","item_number":"12","uid":"04A1B2C3","uuid":"<uuid>"})";
const std::string kCommit = R"(POST /vend/commit {"uuid":"<uuid>"})";

// How long the board or the reader stays away in the outage cases.
constexpr auto kOutage = 5s;

// Long session deadlines, so that only the machine's lines and the signals end a session.
MdbConfig patient_mdb() {
    MdbConfig mdb = default_mdb();
    mdb.session_timeout_secs = 60;
    return mdb;
}

// A board as the daemon expects it: it confirms the money format, the machine asks for item 12
// at 1.50 as soon as funds are offered, and dispenses it once the vend is approved.
void answer_a_vend(ScriptedBoard& board, const MdbConfig& mdb) {
    board.answer("C,SETCONF,mdb-decimal-places=" + std::to_string(mdb.decimal_places), {"c,SET,OK"});
    board.answer("C,SETCONF,mdb-scale-factor=" + std::to_string(mdb.scale_factor), {"c,SET,OK"});
    board.answer(ScriptedBoard::Match::StartsWith, "C,START,",
                 {ScriptedBoard::line("c,STATUS,VEND,1.50,12")});
    board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
}

// Starts the daemon, which then runs empty cycles until a card is presented, and waits for one.
void start_and_wait_for_an_empty_cycle(DaemonRig& rig) {
    rig.start();
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: NoCard", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
}

std::vector<std::string> without(std::vector<std::string> lines, const std::string& line) {
    std::erase(lines, line);
    return lines;
}

// A door in front of the scripted board's TCP port. The daemon connects to the door, which
// passes the bytes both ways; closing the door hangs up the daemon's connection and refuses new
// ones, as a board that has gone away does, and opening it again takes the same port.
class BoardDoor {
public:
    explicit BoardDoor(std::uint16_t board_port) : board_port_(board_port) { open(); }
    BoardDoor(const BoardDoor&) = delete;
    BoardDoor& operator=(const BoardDoor&) = delete;
    ~BoardDoor() { close(); }

    [[nodiscard]] std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

    void open() {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int reuse = 1;
        sockaddr_in address = loopback(port_);
        socklen_t length = sizeof address;
        if (!listener.valid() ||
            ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
            ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 8) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot open the board's door on port " << port_;
            return;
        }
        port_ = ntohs(address.sin_port);
        wakeup_.reset(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread(&BoardDoor::relay, this, std::move(listener));
    }

    void close() {
        if (!thread_.joinable()) {
            return;
        }
        const std::uint64_t one = 1;
        static_cast<void>(::write(wakeup_.get(), &one, sizeof one));
        thread_.join();
        wakeup_.reset();
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    [[nodiscard]] UniqueFd connect_to_board() const {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = loopback(board_port_);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return {};
        }
        return socket;
    }

    // Moves what `from` has to `to`; false once either side has ended.
    static bool pass(const UniqueFd& from, const UniqueFd& to) {
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(from.get(), chunk.data(), chunk.size());
        return got > 0 && ::send(to.get(), chunk.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
    }

    // One connection at a time, as the board itself takes them. Everything closes when the
    // door does.
    void relay(UniqueFd listener) const {
        UniqueFd inside;   // the daemon's connection
        UniqueFd outside;  // the door's connection to the board
        for (;;) {
            std::array<pollfd, 3> watched{
                pollfd{wakeup_.get(), POLLIN, 0},
                pollfd{inside.valid() ? inside.get() : listener.get(), POLLIN, 0},
                pollfd{outside.valid() ? outside.get() : -1, POLLIN, 0},
            };
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                return;
            }
            if (!inside.valid()) {
                if (watched[1].revents != 0) {
                    inside.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    outside = connect_to_board();
                }
                continue;
            }
            const bool inside_open = watched[1].revents == 0 || pass(inside, outside);
            const bool outside_open = watched[2].revents == 0 || pass(outside, inside);
            if (!inside_open || !outside_open) {
                inside.reset();
                outside.reset();
            }
        }
    }

    std::uint16_t board_port_;
    std::uint16_t port_ = 0;
    UniqueFd wakeup_;
    std::thread thread_;
};

// User and system CPU time the process has used so far, as /proc counts it.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The program's name comes in parentheses and may hold blanks; the fields after it do not.
    // They start with the third field; utime and stime are the fourteenth and fifteenth.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoll(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// What the daemon wrote and the CPU time it used while its board or reader was away. The CPU
// time is printed as a figure to read, never asserted: it depends on the machine and its load.
// A daemon that spins shows about as much CPU as the outage lasted.
struct Outage {
    std::vector<std::string> lines;
    std::chrono::milliseconds cpu{};
};

Outage keep_away(WatchedProgram& daemon, const std::function<void()>& leave, const char* what) {
    const std::size_t lines_before = daemon.texts().size();
    const auto cpu_before = cpu_time(daemon.pid());
    leave();
    // The outage itself: nothing is awaited here, the daemon is meant to sit it out.
    std::this_thread::sleep_for(kOutage);
    const auto texts = daemon.texts();
    Outage outage{{texts.begin() + static_cast<std::ptrdiff_t>(lines_before), texts.end()},
                  cpu_time(daemon.pid()) - cpu_before};
    std::printf("[ figures  ] %s away for %lld s: %zu lines, %lld ms of CPU\n", what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kOutage).count()),
                outage.lines.size(), static_cast<long long>(outage.cpu.count()));
    for (const std::string& line : outage.lines) {
        std::printf("[ figures  ]     %s\n", line.c_str());
    }
    return outage;
}

// While the board is away the daemon may finish a cycle or two before it notices, reports the
// lost link, and then reports a failed attempt only when its reason changes.
void expect_a_quiet_outage(const Outage& outage) {
    EXPECT_LE(outage.lines.size(), 8U) << ::testing::PrintToString(outage.lines);
    for (const std::string& line : outage.lines) {
        EXPECT_TRUE(line == "cycle: NoCard" || line.starts_with("error: ")) << line;
    }
}

TEST(BoardLinkTest, TcpBoardThatStaysAwayIsLinkedAgain) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    BoardDoor door(rig.board.port());
    rig.config.transport.link = TransportConfig::Tcp{door.addr()};
    answer_a_vend(rig.board, rig.config.mdb);
    rig.ostrum.add_card(kUid, "12.50");
    start_and_wait_for_an_empty_cycle(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const Outage outage = keep_away(
        *rig.daemon, [&door] { door.close(); }, "TCP board");
    door.open();
    expect_a_quiet_outage(outage);
    EXPECT_TRUE(std::ranges::any_of(outage.lines, [](const std::string& line) {
        return line == "error: transport: Connection refused (os error 111)";
    })) << ::testing::PrintToString(outage.lines);

    ASSERT_TRUE(rig.cards.present(kUid));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: Committed", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    const auto received = without(rig.board.received(), "C,1");
    const auto handshake = rig.handshake_lines();
    std::vector<std::string> expected = handshake;
    expected.insert(expected.end(), handshake.begin(), handshake.end());
    expected.insert(expected.end(), {"C,START,12.50", "C,VEND,1.50"});
    EXPECT_EQ(first(received, expected.size()), expected);
    EXPECT_EQ(rig.board.connections(), 2U);
}

// A board that hangs up right after every handshake: the pauses before each reconnection go on
// growing (1 s, 2 s, 4 s, 8 s, ...) as long as the link never stays up for a minute, instead of
// starting over at a second after every loss. In the window below that allows four connections
// at most, where starting over would allow one a second.
TEST(BoardLinkTest, BoardThatHangsUpAfterEveryHandshakeIsReconnectedLessAndLessOften) {
    constexpr auto kWindow = 10s;
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    rig.config.card_reader.kind.reader = CardReaderKind::Mock{};
    rig.answer_handshake();
    const std::string last_setting = rig.handshake_lines().back();
    std::atomic<bool> done{false};
    std::thread hanging_up([&] {
        std::size_t handshakes = 0;
        while (!done) {
            const bool another = rig.board.wait_until(
                [&](const std::vector<std::string>& lines) {
                    return static_cast<std::size_t>(std::ranges::count(lines, last_setting)) > handshakes;
                },
                200ms);
            if (another) {
                ++handshakes;
                // The confirmation goes out first, so that the daemon sees a complete handshake.
                static_cast<void>(rig.board.wait_until_sent(kPatience));
                rig.board.close_connection();
            }
        }
    });
    rig.start();
    ASSERT_TRUE(rig.board.wait_for_connections(1, kPatience));
    // The flapping itself: nothing is awaited here, the daemon is meant to pace itself.
    std::this_thread::sleep_for(kWindow);
    const std::size_t connections = rig.board.connections();
    done = true;
    hanging_up.join();

    std::printf("[ figures  ] board hanging up after every handshake: %zu connections in %lld s\n",
                connections,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()));
    EXPECT_GE(connections, 3U) << "the daemon stopped reconnecting";
    EXPECT_LE(connections, 5U) << ::testing::PrintToString(rig.daemon->texts());
}

// The serial board's device disappears and comes back as another device under the same
// configured name, as a USB adapter behind a /dev/serial/by-id link does.
TEST(BoardLinkTest, SerialBoardReplacedUnderItsPathIsLinkedAgain) {
    DaemonRig rig(ScriptedBoard::Link::PseudoTerminal, patient_mdb());
    const fs::path board_path = rig.dir.path() / "board-tty";
    fs::create_symlink(rig.board.device_path(), board_path);
    rig.config.transport.link = TransportConfig::Serial{board_path.string(), 115200};
    answer_a_vend(rig.board, rig.config.mdb);
    rig.ostrum.add_card(kUid, "12.50");
    start_and_wait_for_an_empty_cycle(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const auto unplug = [&] {
        rig.board.close_connection();
        fs::remove(board_path);
    };
    const Outage outage = keep_away(*rig.daemon, unplug, "serial board");
    ScriptedBoard replugged(ScriptedBoard::Link::PseudoTerminal);
    answer_a_vend(replugged, rig.config.mdb);
    fs::create_symlink(replugged.device_path(), board_path);
    expect_a_quiet_outage(outage);

    ASSERT_TRUE(rig.cards.present(kUid));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: Committed", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    std::vector<std::string> expected = rig.handshake_lines();
    expected.insert(expected.end(), {"C,START,12.50", "C,VEND,1.50", "C,STOP"});
    EXPECT_TRUE(replugged.wait_until(
        [&](const std::vector<std::string>& lines) {
            return without(lines, "C,1").size() >= expected.size();
        },
        kPatience));
    EXPECT_EQ(first(without(replugged.received(), "C,1"), expected.size()), expected);
}

// The card reader's device hangs up and a new one appears under the configured name: the loss
// is reported once, and the next card on the new device is read.
TEST(CardReaderLinkTest, UnpluggedReaderIsReportedOnceAndOpenedAgain) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    auto reader = must(PluggableCardTerminal::open(rig.dir.file("reader-tty")));
    rig.config.card_reader.kind.reader = CardReaderKind::Serial{reader.path(), 9600};
    answer_a_vend(rig.board, rig.config.mdb);
    rig.ostrum.add_card(kUid, "12.50");
    start_and_wait_for_an_empty_cycle(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    keep_away(
        *rig.daemon, [&reader] { reader.unplug(); }, "card reader");
    ASSERT_TRUE(reader.plug_in());
    ASSERT_TRUE(reader.present(kUid));
    ASSERT_TRUE(rig.daemon->wait_for_line("cycle: Committed", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());

    // A reader that is away is polled at the pace of a silent one, so the empty cycles go on;
    // only their number depends on the machine's speed.
    std::vector<std::string> errors;
    for (const std::string& line : rig.daemon->texts()) {
        if (line.starts_with("error: ")) {
            errors.push_back(line);
        } else {
            EXPECT_TRUE(line == "cycle: NoCard" || line == "cycle: Committed") << line;
        }
    }
    ASSERT_EQ(errors.size(), 1U) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with("error: transport: serial card reader read failed: ")) << errors[0];
}

// SIGTERM, SIGINT or SIGHUP at each stage of a cycle: the daemon ends with status 0 and writes no line
// of its own; what it leaves with the board and the backend depends on how far the vend got.
struct StopCase {
    const char* name;
    int signal;
    // Brings the daemon to the stage at which the signal is sent.
    std::function<void(DaemonRig&)> reach;
    // What happens after the signal, before the daemon may end.
    std::function<void(DaemonRig&)> then;
    // The board's lines after the handshake and the backend's requests, up to the end; the
    // enabling "C,1" lines and the empty cycles' lines are left out.
    std::vector<std::string> board_lines;
    std::vector<std::string> requests;
    std::vector<std::string> log;
};

void wait_for_the_offer(DaemonRig& rig) {
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.board.wait_for_line("C,START,12.50", kPatience));
}

void wait_for_the_approval(DaemonRig& rig) {
    rig.board.answer(ScriptedBoard::Match::StartsWith, "C,START,",
                     {ScriptedBoard::line("c,STATUS,VEND,1.50,12")});
    ASSERT_TRUE(rig.cards.present(kUid));
    rig.start();
    ASSERT_TRUE(rig.board.wait_for_line("C,VEND,1.50", kPatience));
}

// The daemon waits for the machine's report however long the stop has been pending.
void report_the_vend_later(DaemonRig& rig) {
    EXPECT_FALSE(rig.daemon->wait_for_exit(1s).has_value()) << "ended before the machine reported";
    rig.board.send_line("c,VEND,SUCCESS");
}

void nothing_more(DaemonRig&) {}

const StopCase kStops[] = {
    {"WhileWaitingForACard", SIGTERM, start_and_wait_for_an_empty_cycle, nothing_more, {}, {}, {}},
    {"WhileFundsAreOffered",
     SIGINT,
     wait_for_the_offer,
     nothing_more,
     {"C,START,12.50", "C,STOP"},
     {kBalance},
     {}},
    {"AfterTheApproval",
     SIGTERM,
     wait_for_the_approval,
     report_the_vend_later,
     {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     {kBalance, kReserve150, kCommit},
     {"cycle: Committed"}},
    // A hang-up (a closed terminal, a careless "kill -HUP") is a stop like the others, not an
    // end that leaves the reservation held.
    {"AfterTheApprovalOnHangUp",
     SIGHUP,
     wait_for_the_approval,
     report_the_vend_later,
     {"C,START,12.50", "C,VEND,1.50", "C,STOP"},
     {kBalance, kReserve150, kCommit},
     {"cycle: Committed"}},
    {"WhileWaitingForACardOnHangUp", SIGHUP, start_and_wait_for_an_empty_cycle, nothing_more, {}, {}, {}},
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class OrderlyStopTest : public ::testing::TestWithParam<StopCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, OrderlyStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OrderlyStopTest, EndsWithStatusZeroLeavingNothingOpen) {
    const StopCase& c = GetParam();
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    rig.answer_handshake();
    rig.ostrum.add_card(kUid, "12.50");
    c.reach(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    ASSERT_EQ(::kill(rig.daemon->pid(), c.signal), 0);
    c.then(rig);
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 0) << ::testing::PrintToString(rig.daemon->texts());

    EXPECT_EQ(without(rig.daemon->texts(), "cycle: NoCard"), c.log);
    const std::vector<std::string> handshake = rig.handshake_lines();
    const auto after_handshake = [&handshake](std::vector<std::string> lines) {
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(handshake.size()));
        return without(std::move(lines), "C,1");
    };
    // The board may still be reading the daemon's last line.
    static_cast<void>(rig.board.wait_until(
        [&](const std::vector<std::string>& lines) {
            return lines.size() >= handshake.size() && after_handshake(lines).size() >= c.board_lines.size();
        },
        kPatience));
    EXPECT_EQ(after_handshake(rig.board.received()), c.board_lines);
    EXPECT_EQ(backend_view(rig.ostrum.requests()).requests, c.requests);
    for (const Reservation& reservation : rig.ostrum.reservations()) {
        EXPECT_EQ(reservation.state, ReservationState::Committed) << reservation.uuid;
    }
}

// A stop ends the wait for a board that has gone away at once, without a further line.
TEST(OrderlyStopWhileTheBoardIsAwayTest, EndsWithStatusZero) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    BoardDoor door(rig.board.port());
    rig.config.transport.link = TransportConfig::Tcp{door.addr()};
    rig.answer_handshake();
    start_and_wait_for_an_empty_cycle(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    door.close();
    ASSERT_TRUE(rig.daemon->wait_for_line("error: transport: Connection refused (os error 111)", kPatience))
        << ::testing::PrintToString(rig.daemon->texts());
    const std::size_t lines = rig.daemon->texts().size();

    ASSERT_EQ(::kill(rig.daemon->pid(), SIGTERM), 0);
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 0);
    EXPECT_EQ(rig.daemon->texts().size(), lines) << ::testing::PrintToString(rig.daemon->texts());
}

// A board address that neither takes nor refuses the connection: a stop ends the daemon's
// connect at once, where the system alone would go on retrying for about two minutes.
TEST(OrderlyStopWhileTheBoardIsAwayTest, EndsPromptlyDuringAConnectThatNeverAnswers) {
    DaemonRig rig(ScriptedBoard::Link::Tcp, patient_mdb());
    const auto quiet = must(UnansweredAddress::open());
    rig.config.transport.link = TransportConfig::Tcp{quiet.addr()};
    rig.start();
    ASSERT_TRUE(quiet.wait_for_caller(kPatience)) << ::testing::PrintToString(rig.daemon->texts());

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(rig.daemon->pid(), SIGTERM), 0);
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 0);
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::printf("[ figures  ] SIGTERM during a connect that never answers: ended after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(rig.daemon->texts(), std::vector<std::string>{});
    EXPECT_EQ(rig.ostrum.request_count(), 0U);
}

}  // namespace
}  // namespace plenko::test
