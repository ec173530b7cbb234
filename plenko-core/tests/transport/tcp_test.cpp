/*
 * Tests the TCP transport over loopback sockets, a scripted board and an address that gives no
 * answer. The tests follow a connection's life: parsing and resolving the address, connecting
 * within a deadline or until a stop, reading and writing with limits, and the peer's close. Where
 * the test needs control over the peer's socket it listens by itself, and elsewhere the board
 * plays the peer. Calls that might block for long run on a second thread, so that a missing
 * time-out shows as a failed wait. A read that runs out of time gives EAGAIN, whereas a send gives
 * the TimedOut kind.
 */
#include "plenko-core/src/transport/tcp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "plenko-core/src/os/unique_fd.hpp"
#include "testing/src/board/scripted_board.hpp"
#include "testing/src/must.hpp"
#include "testing/src/sockets/unanswered_address.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::must;
using testing::ScriptedBoard;
using testing::UnansweredAddress;
using Clock = std::chrono::steady_clock;

TcpTransport connect_to(const ScriptedBoard& board) {
    auto transport = TcpTransport::connect(board.addr());
    EXPECT_TRUE(transport.has_value()) << transport.error();
    return std::move(*transport);
}

// Does a single read, so it returns what has arrived so far, up to 256 bytes. An empty string
// stands for end of stream, and also for an error, which is recorded as a test failure as well.
std::string read_some(Transport& transport) {
    std::array<char, 256> buffer{};
    const auto got = transport.read(buffer);
    EXPECT_TRUE(got.has_value()) << got.error().text;
    return got ? std::string(buffer.data(), *got) : std::string();
}

// A port on which nothing listens: bound once to learn a free number, then released.
std::uint16_t unused_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, which asks the kernel to pick a free one; getsockname then
    // tells which it was.
    EXPECT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    // The socket holds the port in network byte order, so it is converted before being used as a
    // number.
    return ntohs(address.sin_port);
}

// Malformed addresses, failed lookups and a refused connection must all come back as the same kind
// of error, with the text telling them apart.
TEST(TcpTransportTest, ConnectFailuresAreTransportErrors) {
    const struct {
        std::string addr;
        // Just the start is compared, because the resolver's own message follows the lookup prefix
        // and varies between systems.
        std::string text;  // the start of the expected text
    } cases[] = {
        {"127.0.0.1:" + std::to_string(unused_port()), "Connection refused (os error 111)"},
        {"127.0.0.1", "invalid socket address: no port"},
        {"127.0.0.1:", "invalid socket address: bad port"},
        {"127.0.0.1:65536", "invalid socket address: bad port"},
        {"127.0.0.1:80x", "invalid socket address: bad port"},
        {":5000", "invalid socket address: no host"},
        {"::1:5000", "invalid socket address: IPv6 addresses need brackets"},
        {"[::1", "invalid socket address: no closing bracket"},
        {"[::1]", "invalid socket address: no port"},
        {"[localhost]:5000", "failed to look up address information: "},
        {"plenko-board.invalid:5000", "failed to look up address information: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        const auto transport = TcpTransport::connect(c.addr);
        ASSERT_FALSE(transport.has_value());
        EXPECT_EQ(transport.error().kind(), PlenkoError::Kind::Transport);
        EXPECT_TRUE(transport.error().text().starts_with(c.text)) << transport.error();
    }
}

TEST(TcpTransportTest, ConnectsByAddressAndByName) {
    // "localhost" may resolve to ::1 first, where nothing listens: the next address is tried.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        // The board is created anew for each host, so the line seen below belongs to this round's
        // connection.
        ScriptedBoard board(ScriptedBoard::Link::Tcp);
        auto transport = TcpTransport::connect(host + ":" + std::to_string(board.port()));
        ASSERT_TRUE(transport.has_value()) << transport.error();
        ASSERT_TRUE(transport->write_all("C,1\n").has_value());
        // Waiting for the line first shows that the bytes reached the board before the opposite
        // direction is tried.
        EXPECT_TRUE(board.wait_for_line("C,1", 5s));
        board.send_line("c,STATUS,ENABLED");
        EXPECT_EQ(read_some(*transport), "c,STATUS,ENABLED\n");
    }
}

TEST(TcpTransportTest, ConnectsToABracketedIpv6Address) {
    const UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    // A machine without IPv6 fails at the socket or at the bind, and the test is skipped rather
    // than failed.
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    // With a backlog the kernel completes the handshake by itself, so the connect below can return
    // before accept is called on the same thread.
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    auto transport = TcpTransport::connect("[::1]:" + std::to_string(ntohs(address.sin6_port)));
    ASSERT_TRUE(transport.has_value()) << transport.error();
    const UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(transport->write_all("C,0\n").has_value());
    std::array<char, 4> buffer{};
    // MSG_WAITALL makes the call wait for all four bytes, even if they arrive in pieces.
    EXPECT_EQ(::recv(peer.get(), buffer.data(), buffer.size(), MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "C,0\n");
}

TEST(TcpTransportTest, ReadTimeOutIsEagain) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    TcpTransport transport = connect_to(board);
    transport.set_read_timeout(150ms);
    std::array<char, 16> buffer{};

    const auto started = Clock::now();
    const auto got = transport.read(buffer);
    const auto waited = Clock::now() - started;

    ASSERT_FALSE(got.has_value());
    // The limit shows up as the kernel's own EAGAIN, unlike on the serial port, yet is_timeout
    // holds for both.
    EXPECT_EQ(got.error(), IoError::from_errno(EAGAIN));
    EXPECT_TRUE(got.error().is_timeout());
    EXPECT_GE(waited, 140ms);  // the kernel rounds the limit to its clock ticks
    EXPECT_LT(waited, 2s);
}

TEST(TcpTransportTest, ReadsWaitWithoutLimitUnlessATimeOutIsSet) {
    const struct {
        const char* name;
        // The limits are applied in order before the read; an empty list leaves the transport as
        // connected.
        std::vector<std::optional<std::chrono::milliseconds>> settings;
    } cases[] = {
        {"as connected", {}},
        {"limit removed", {100ms, std::nullopt}},
        // A zero duration would mean "no limit" to the socket; it is refused instead.
        {"zero refused", {std::nullopt, 0ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(ScriptedBoard::Link::Tcp);
        TcpTransport transport = connect_to(board);
        for (const auto& setting : c.settings) {
            transport.set_read_timeout(setting);
        }
        // The answer comes after 200 ms, so a leftover limit of 100 ms, as set first in the second
        // row, would end the read too early.
        board.send_raw("late", 200ms);
        EXPECT_EQ(read_some(transport), "late");
    }

    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    TcpTransport transport = connect_to(board);
    transport.set_read_timeout(100ms);
    // The refused zero must leave the earlier 100 ms in force.
    transport.set_read_timeout(0ms);
    // Should the zero have removed the limit, this answer ends the read instead of a time-out.
    board.send_raw("too late", 10s);
    std::array<char, 16> buffer{};
    const auto got = transport.read(buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().is_timeout());
}

TEST(TcpTransportTest, PeerCloseReadsAsEndOfStreamAndWritesFailWithoutSignal) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    TcpTransport transport = connect_to(board);
    // A connect can succeed before the board has accepted, so the test waits until there is a
    // connection to close.
    ASSERT_TRUE(board.wait_for_connections(1, 5s));
    board.close_connection();

    EXPECT_EQ(read_some(transport), "");
    // End of stream is lasting: a second read gives the same result instead of blocking or
    // failing.
    EXPECT_EQ(read_some(transport), "");
    // The first write after the close may still be accepted; the peer's reset fails a later
    // one with EPIPE, which must arrive as an error rather than as SIGPIPE.
    IoResult<void> written;
    const auto give_up = Clock::now() + 5s;
    // The time bound keeps the loop from running on if no write ever fails; the check after it
    // then reports that.
    while (written.has_value() && Clock::now() < give_up) {
        written = transport.write_all("C,STOP\n");
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, IoError::Kind::Other);
    // Either code is accepted, since it depends on timing whether the reset is met directly or
    // after it was already noted.
    EXPECT_TRUE(written.error().os_errno == EPIPE || written.error().os_errno == ECONNRESET)
        << written.error().text;
}

TEST(TcpTransportTest, BoardAcceptsANewConnectionAfterTheLastClosed) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    board.answer("C,1", {"c,STATUS,ENABLED"});
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The transport lives for one round, so its connection is closed before the next one is
        // made.
        TcpTransport transport = connect_to(board);
        ASSERT_TRUE(transport.write_all("C,1\n").has_value());
        EXPECT_EQ(read_some(transport), "c,STATUS,ENABLED\n");
    }
    EXPECT_TRUE(board.wait_for_connections(3, 5s));
    // The lines of all three connections are kept together, one per round.
    EXPECT_EQ(board.received(), (std::vector<std::string>{"C,1", "C,1", "C,1"}));
}

// An address that never answers: the connect gives up at its own deadline rather than after
// the system's two minutes of SYN retries, and a stop cuts it shorter still, also once it waits.
TEST(TcpTransportTest, ConnectToAnAddressThatNeverAnswersEndsAtTheDeadlineOrAStop) {
    const auto quiet = must(UnansweredAddress::open());

    const auto timed_out = TcpTransport::connect(quiet.addr(), ConnectLimits{.timeout = 300ms});
    ASSERT_FALSE(timed_out.has_value());
    // The transport's own deadline is reported with the text of ETIMEDOUT, just as if the system
    // had given up.
    EXPECT_EQ(timed_out.error(), PlenkoError::transport("Connection timed out (os error 110)"));

    const UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    ASSERT_TRUE(stop.valid());
    // The future waits for its thread when destroyed. It is declared after the address and the
    // stop descriptor, so both outlive the connect that uses them, even when an assertion leaves
    // the test early.
    auto stopped = std::async(std::launch::async, [&] {
        return TcpTransport::connect(quiet.addr(), ConnectLimits{.timeout = 60s, .stop_fd = stop.get()});
    });
    // Makes sure the connect is under way, so that the stop interrupts a wait rather than being
    // found at the start.
    ASSERT_TRUE(quiet.wait_for_caller(5s));
    // An eventfd takes writes of eight bytes, which are added to its counter.
    const std::uint64_t one = 1;
    // The test never reads the counter back, and the last connect below relies on it still being
    // set.
    ASSERT_EQ(::write(stop.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Ten seconds is far below the connect's own limit of 60 s, so a result in this time comes
    // from the stop and not from the deadline.
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop did not end the connect";
    const auto result = stopped.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), PlenkoError::transport(std::string(kConnectStopped)));

    // A stop that is already pending is seen before anything is waited for.
    const auto at_once =
        TcpTransport::connect(quiet.addr(), ConnectLimits{.timeout = 60s, .stop_fd = stop.get()});
    ASSERT_FALSE(at_once.has_value());
    EXPECT_EQ(at_once.error(), PlenkoError::transport(std::string(kConnectStopped)));
}

// A board that accepted the connection but reads nothing more: once the socket's buffers are
// full, a send fails as timed out instead of holding the daemon.
TEST(TcpTransportTest, SendToAPeerThatStopsReadingTimesOut) {
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    auto transport = TcpTransport::connect("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    ASSERT_TRUE(transport.has_value()) << transport.error();
    // The peer stays open and unread to the end of the test; closing it would fail the send with a
    // reset instead of a time-out.
    const UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(peer.valid());
    transport->set_send_timeout(200ms);

    // 64 MiB is meant to exceed what the socket buffers on both sides take in, so the one call has
    // to block.
    const std::string flood(64 * 1024 * 1024, 'x');
    auto written = std::async(std::launch::async, [&] { return transport->write_all(flood); });
    ASSERT_EQ(written.wait_for(30s), std::future_status::ready) << "the send did not time out";
    // Part of the data has been accepted by now, but the call as a whole still fails.
    const auto result = written.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoError::Kind::TimedOut);
    EXPECT_EQ(result.error().text, "send timed out");
}

}  // namespace
}  // namespace plenko
