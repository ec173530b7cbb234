// The scripted board switched off and on again, as a board that restarts is, and its word on
// when what it was given is on the link. A real TCP client talks to it.

#include "testing/src/board/scripted_board.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "plenko-core/src/transport/tcp.hpp"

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

}  // namespace
}  // namespace plenko::testing
