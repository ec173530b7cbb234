// The money-format handshake against a scripted board: which lines the device writes, which
// answers it accepts, and how it gives up.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/mdb/device.hpp"
#include "plenko-core/tests/mdb/event_printing.hpp"
#include "testing/src/board/scripted_board.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBoard;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 5s;
constexpr const char* kDecimalPlaces = "C,SETCONF,mdb-decimal-places=2";
constexpr const char* kScaleFactor = "C,SETCONF,mdb-scale-factor=1";

Result<void> unconfirmed(const std::string& key) {
    return std::unexpected(PlenkoError::mdb("money format handshake: no c,SET,OK for " + key +
                                            "; refusing to run with an unconfirmed money format"));
}

TransportConfig config_for(const ScriptedBoard& board, ScriptedBoard::Link link) {
    return link == ScriptedBoard::Link::Tcp
               ? TransportConfig{TransportConfig::Tcp{board.addr()}}
               : TransportConfig{TransportConfig::Serial{board.device_path(), 9600}};
}

MdbDevice open_device(const ScriptedBoard& board, ScriptedBoard::Link link, MoneyFormat format,
                      std::chrono::milliseconds read_timeout) {
    auto device =
        MdbDevice::open_from_config(config_for(board, link), format.scale_factor, format.decimal_places);
    EXPECT_TRUE(device.has_value()) << device.error();
    device->set_read_timeout(read_timeout);
    return std::move(*device);
}

TEST(MoneyFormatHandshakeTest, SettingsAreSentInOrderAndConfirmed) {
    const struct {
        const char* name;
        ScriptedBoard::Link link;
        MoneyFormat format;
        std::vector<std::pair<std::string, std::vector<std::string>>> answers;
        std::vector<std::string> written;
    } cases[] = {
        {"plain",
         ScriptedBoard::Link::Tcp,
         {1, 2},
         {{kDecimalPlaces, {"c,SET,OK"}}, {kScaleFactor, {"c,SET,OK"}}},
         {"C,0", kDecimalPlaces, kScaleFactor}},
        {"status line before the confirmation",
         ScriptedBoard::Link::Tcp,
         {1, 2},
         {{kDecimalPlaces, {"c,STATUS,IDLE", "c,SET,OK"}}, {kScaleFactor, {"c,SET,OK"}}},
         {"C,0", kDecimalPlaces, kScaleFactor}},
        {"other lines answered first",
         ScriptedBoard::Link::Tcp,
         {100, 0},
         {{"C,0", {"c,STATUS,DISABLED"}},
          {"C,SETCONF,mdb-decimal-places=0", {"c,SALE", "c,SET,FAILED", "c,SET,OK"}},
          {"C,SETCONF,mdb-scale-factor=100", {"c,ERR,VEND 5", "c,SET,OK"}}},
         {"C,0", "C,SETCONF,mdb-decimal-places=0", "C,SETCONF,mdb-scale-factor=100"}},
        {"serial line",
         ScriptedBoard::Link::PseudoTerminal,
         {1, 2},
         {{kDecimalPlaces, {"c,STATUS,IDLE", "c,SET,OK"}}, {kScaleFactor, {"c,SET,OK"}}},
         {"C,0", kDecimalPlaces, kScaleFactor}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(c.link);
        for (const auto& [line, answer] : c.answers) {
            board.answer(line, answer);
        }
        MdbDevice device = open_device(board, c.link, c.format, 2000ms);

        EXPECT_EQ(device.configure_money_format(), Result<void>());
        EXPECT_TRUE(
            board.wait_until([&](const auto& lines) { return lines.size() == c.written.size(); }, kPatience));
        EXPECT_EQ(board.received(), c.written);
    }
}

TEST(MoneyFormatHandshakeTest, UnconfirmedSettingStopsTheHandshake) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> answers;
        std::string key;
        std::vector<std::string> written;
    } cases[] = {
        {"only the first setting answered",
         {{kDecimalPlaces, {"c,SET,OK"}}},
         "mdb-scale-factor",
         {"C,0", kDecimalPlaces, kScaleFactor}},
        {"setting refused",
         {{kDecimalPlaces, {"c,SET,OK"}}, {kScaleFactor, {"c,SET,FAILED"}}},
         "mdb-scale-factor",
         {"C,0", kDecimalPlaces, kScaleFactor}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(ScriptedBoard::Link::Tcp);
        for (const auto& [line, answer] : c.answers) {
            board.answer(line, answer);
        }
        MdbDevice device = open_device(board, ScriptedBoard::Link::Tcp, {1, 2}, 300ms);

        EXPECT_EQ(device.configure_money_format(), unconfirmed(c.key));
        EXPECT_TRUE(
            board.wait_until([&](const auto& lines) { return lines.size() == c.written.size(); }, kPatience));
        EXPECT_EQ(board.received(), c.written);
    }
}

TEST(MoneyFormatHandshakeTest, SilentBoardFailsAfterTheReadTimeOutOfTwoSeconds) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    MdbDevice device = open_device(board, ScriptedBoard::Link::Tcp, {1, 2}, 2000ms);

    const auto started = Clock::now();
    const auto result = device.configure_money_format();
    const auto waited = Clock::now() - started;

    EXPECT_EQ(result, unconfirmed("mdb-decimal-places"));
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
    // The device writes synchronously, so once the board has both lines nothing else can follow.
    ASSERT_TRUE(board.wait_for_line(kDecimalPlaces, kPatience));
    EXPECT_EQ(board.received(), (std::vector<std::string>{"C,0", kDecimalPlaces}));
}

TEST(MoneyFormatHandshakeTest, ChatteringBoardFailsAtTheDeadline) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    // A status line every 50 ms for 10 s: no read ever times out, only the deadline can end
    // the wait.
    std::vector<ScriptedBoard::Step> chatter(200, ScriptedBoard::line("c,STATUS,IDLE", 50ms));
    board.answer(ScriptedBoard::Match::Equals, kDecimalPlaces, chatter);
    MdbDevice device = open_device(board, ScriptedBoard::Link::Tcp, {1, 2}, 2000ms);

    const auto started = Clock::now();
    const auto result = device.configure_money_format(300ms);
    const auto waited = Clock::now() - started;

    EXPECT_EQ(result, unconfirmed("mdb-decimal-places"));
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
}

TEST(MoneyFormatHandshakeTest, ReadFailuresOtherThanTimeOutsArePassedOn) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    board.answer(kDecimalPlaces, {"c,DISPLAY,\xff"});
    MdbDevice device = open_device(board, ScriptedBoard::Link::Tcp, {1, 2}, 2000ms);
    EXPECT_EQ(device.configure_money_format(),
              Result<void>(std::unexpected(PlenkoError::mdb("stream did not contain valid UTF-8"))));
}

TEST(MoneyFormatHandshakeTest, BoardHangingUpEndsTheHandshake) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    MdbDevice device = open_device(board, ScriptedBoard::Link::Tcp, {1, 2}, 2000ms);
    std::thread hang_up([&board] {
        EXPECT_TRUE(board.wait_for_line(kDecimalPlaces, kPatience));
        board.close_connection();
    });
    EXPECT_EQ(device.configure_money_format(),
              Result<void>(std::unexpected(PlenkoError::mdb("connection closed"))));
    hang_up.join();
}

}  // namespace
}  // namespace plenko
