// The scripted board switched off and on again, as a board that restarts is, its word on when
// what it was given is on the link, and its traffic taken in order as a machine takes it. A real
// TCP client talks to it.

#include "testing/src/board/scripted_board.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "plenko-core/src/transport/tcp.hpp"
#include "testing/src/board/board_reader.hpp"

namespace plenko::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 5s;

TcpTransport connect_to(const ScriptedBoard& board) {
    auto transport = TcpTransport::connect(board.addr());
    EXPECT_TRUE(transport) << transport.error().display();
    if (!transport) {
        std::abort();
    }
    transport->set_read_timeout(kPatience);
    return std::move(*transport);
}

// What one read brings; empty at the end of the stream or on an error.
std::string read_some(TcpTransport& transport) {
    std::array<char, 256> buffer{};
    const auto got = transport.read(buffer);
    return got ? std::string(buffer.data(), *got) : std::string();
}

TEST(ScriptedBoardTest, SwitchedOffItRefusesConnectionsAndOnAgainTakesThemOnTheSamePort) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    board.answer("C,1", {"c,STATUS,ENABLED"});
    const std::string addr = board.addr();
    TcpTransport before = connect_to(board);
    ASSERT_TRUE(board.wait_for_connections(1, kPatience));

    board.stop_listening();
    EXPECT_EQ(read_some(before), "");  // the link dropped in order
    const auto refused = TcpTransport::connect(addr);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().display(), ::testing::HasSubstr("Connection refused"));
    // What is sent while it is off waits for the next connection.
    board.send_line("c,STATUS,IDLE");

    ASSERT_TRUE(board.listen_again()) << "port of " << addr;
    EXPECT_EQ(board.addr(), addr);
    TcpTransport after = connect_to(board);
    EXPECT_EQ(read_some(after), "c,STATUS,IDLE\n");
    ASSERT_TRUE(after.write_all("C,1\n"));
    EXPECT_EQ(read_some(after), "c,STATUS,ENABLED\n");
    EXPECT_EQ(board.connections(), 2U);
    // Listening again while it listens changes nothing.
    EXPECT_TRUE(board.listen_again());
}

TEST(ScriptedBoardTest, ABoardOnAPseudoTerminalCannotListen) {
    ScriptedBoard board(ScriptedBoard::Link::PseudoTerminal);
    board.stop_listening();
    const auto listening = board.listen_again();
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error(), "a board on a pseudo-terminal does not listen");
}

TEST(ScriptedBoardTest, SaysWhenWhatIsDueIsOnTheLink) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    // Nothing can be sent without a connection.
    board.send_line("c,STATUS,IDLE");
    EXPECT_FALSE(board.wait_until_sent(100ms));

    TcpTransport transport = connect_to(board);
    EXPECT_TRUE(board.wait_until_sent(kPatience));
    board.send_line("c,STATUS,VEND,1.50,12");
    board.send_line("not due yet", 1h);
    ASSERT_TRUE(board.wait_until_sent(kPatience));
    std::string received;
    while (received.size() < 36) {
        const std::string more = read_some(transport);
        ASSERT_FALSE(more.empty());
        received += more;
    }
    EXPECT_EQ(received, "c,STATUS,IDLE\nc,STATUS,VEND,1.50,12\n");
}

// A reader follows what the board received over one connection and the next, passing over the
// enabling lines and a handshake; what the board answered keeps the moment it left.
TEST(ScriptedBoardTest, AReaderTakesTheLinesInOrderAcrossConnections) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp, ScriptedBoard::Acks::Immediate);
    board.answer("C,SETCONF,mdb-decimal-places=2", {"c,SET,OK"});
    board.answer("C,SETCONF,mdb-scale-factor=1", {"c,SET,OK"});
    BoardReader reader(board);
    {
        TcpTransport first = connect_to(board);
        ASSERT_TRUE(first.write_all("C,1\nC,START,1.00\nC,1\n"));
        ASSERT_TRUE(board.wait_until([](const auto& lines) { return lines.size() == 3; }, kPatience));
    }
    TcpTransport second = connect_to(board);
    ASSERT_TRUE(
        second.write_all("C,0\nC,SETCONF,mdb-decimal-places=2\nC,SETCONF,mdb-scale-factor=1\nC,1\nC,STOP\n"));

    const auto offered = reader.next_session_line(kPatience);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->text, "C,START,1.00");
    EXPECT_EQ(reader.enables_seen(), 1U);
    ASSERT_TRUE(reader.pass_handshake(kPatience));
    const auto stop = reader.next_session_line(kPatience);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text, "C,STOP");
    EXPECT_EQ(reader.enables_seen(), 2U);
    EXPECT_FALSE(reader.next(50ms));

    const auto answered = board.sent_line(1, kPatience);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->text, "c,SET,OK");
    EXPECT_EQ(board.sent_count(), 2U);
    EXPECT_FALSE(board.sent_line(2, 50ms));
    // An answer leaves after the line it answers arrived.
    const auto asked = board.received_line(5, kPatience);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text, "C,SETCONF,mdb-scale-factor=1");
    EXPECT_GE(answered->read_at, asked->read_at);
}

}  // namespace
}  // namespace plenko::testing
