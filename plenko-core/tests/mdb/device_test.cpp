#include "plenko-core/src/mdb/device.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "plenko-core/src/transport/tcp.hpp"
#include "plenko-core/tests/mdb/event_printing.hpp"
#include "testing/src/board/scripted_board.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBoard;
using K = MdbEvent::Kind;
using Clock = std::chrono::steady_clock;

constexpr MoneyFormat kCents{1, 2};
// Long enough never to end a healthy test, short enough that a broken one fails instead of
// hanging.
constexpr auto kPatience = 5s;

Result<MdbEvent> failure(std::string text) {
    return std::unexpected(PlenkoError::mdb(std::move(text)));
}

// Passes everything to a real link and counts the reads, to see which events came out of the
// device's buffer without touching the link.
class CountingTransport final : public Transport {
public:
    explicit CountingTransport(std::unique_ptr<Transport> link, int& reads)
        : link_(std::move(link)), reads_(reads) {}

    IoResult<std::size_t> read(std::span<char> buffer) override {
        ++reads_;
        return link_->read(buffer);
    }
    IoResult<std::size_t> write(std::string_view bytes) override { return link_->write(bytes); }
    IoResult<void> flush() override { return link_->flush(); }
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
        link_->set_read_timeout(timeout);
    }

private:
    std::unique_ptr<Transport> link_;
    int& reads_;
};

std::unique_ptr<Transport> connect_link(const ScriptedBoard& board) {
    auto link = TcpTransport::connect(board.addr());
    EXPECT_TRUE(link.has_value()) << link.error();
    return std::make_unique<TcpTransport>(std::move(*link));
}

MdbDevice connect_device(const ScriptedBoard& board, MoneyFormat format = kCents) {
    MdbDevice device(connect_link(board), format);
    device.set_read_timeout(kPatience);
    return device;
}

TEST(MdbDeviceTest, FramesLinesHoweverTheyArrive) {
    const std::string long_item(10000, '7');
    const std::string longest_line = "c," + std::string(MdbDevice::kMaxLineLength - 2, 'x');
    const std::string line_too_long = "line longer than 65536 bytes dropped";
    const std::string greeting = "c,DISPLAY,Grüße\n";
    const std::size_t inside_u_umlaut = greeting.find("ü") + 1;
    const struct {
        const char* name;
        std::vector<ScriptedBoard::Step> board_sends;
        bool board_closes;  // after sending
        std::vector<Result<MdbEvent>> expected;
    } cases[] = {
        {"one line",
         {ScriptedBoard::raw("c,STATUS,VEND,1.50,12\n")},
         false,
         {MdbEvent::vend_request(150, "12")}},
        {"two pieces 100 ms apart",
         {ScriptedBoard::raw("c,VEND,"), ScriptedBoard::raw("SUCCESS\n", 100ms)},
         false,
         {MdbEvent::of(K::VendSuccess)}},
        {"carriage return",
         {ScriptedBoard::raw("c,VEND,SUCCESS\r\n")},
         false,
         {MdbEvent::of(K::VendSuccess)}},
        {"longer than a read",
         {ScriptedBoard::raw("c,STATUS,VEND,1.50," + long_item + "\n")},
         false,
         {MdbEvent::vend_request(150, long_item)}},
        {"character split between reads",
         {ScriptedBoard::raw(greeting.substr(0, inside_u_umlaut)),
          ScriptedBoard::raw(greeting.substr(inside_u_umlaut), 50ms)},
         false,
         {MdbEvent::unknown("c,DISPLAY,Grüße")}},
        {"not UTF-8 dropped",
         {ScriptedBoard::raw("c,DISPLAY,\xff\xfe\nc,SET,OK\n")},
         false,
         {failure("stream did not contain valid UTF-8"), MdbEvent::of(K::SetOk)}},
        {"longest line kept",
         {ScriptedBoard::raw(longest_line + "\n")},
         false,
         {MdbEvent::unknown(longest_line)}},
        {"longer line dropped up to its end",
         {ScriptedBoard::raw(longest_line + "yz\nc,SET,OK\n")},
         false,
         {failure(line_too_long), MdbEvent::of(K::SetOk)}},
        {"one byte too long, line feed in the next piece",
         {ScriptedBoard::raw(longest_line), ScriptedBoard::raw("y\nc,SET,OK\n", 50ms)},
         false,
         {failure(line_too_long), MdbEvent::of(K::SetOk)}},
        {"last line without line feed",
         {ScriptedBoard::raw("c,SALE")},
         true,
         {MdbEvent::of(K::Sale), failure("connection closed"), failure("connection closed")}},
        {"peer closed", {}, true, {failure("connection closed"), failure("connection closed")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(ScriptedBoard::Link::Tcp);
        MdbDevice device = connect_device(board);
        for (const auto& step : c.board_sends) {
            board.send_raw(step.bytes, step.delay);
        }
        if (c.board_closes) {
            ASSERT_TRUE(board.wait_for_connections(1, kPatience));
            board.close_connection();
        }
        for (const auto& expected : c.expected) {
            EXPECT_EQ(device.next_event(), expected);
        }
    }
}

TEST(MdbDeviceTest, SecondLineOfAReadComesFromTheBuffer) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    int reads = 0;
    MdbDevice device(std::make_unique<CountingTransport>(connect_link(board), reads), kCents);
    device.set_read_timeout(kPatience);
    board.send_raw("c,SET,OK\nc,STATUS,IDLE\n");

    EXPECT_EQ(device.next_event(), MdbEvent::of(K::SetOk));
    const int reads_for_first = reads;
    EXPECT_EQ(device.next_event(), MdbEvent::of(K::StatusIdle));
    EXPECT_EQ(reads, reads_for_first);
}

TEST(MdbDeviceTest, TimeOutInTheMiddleOfALineLosesThatPart) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    MdbDevice device = connect_device(board);
    device.set_read_timeout(200ms);
    board.send_raw("c,VEND,SUC");

    EXPECT_EQ(device.next_event(), Result<MdbEvent>(std::unexpected(PlenkoError::timeout())));

    device.set_read_timeout(kPatience);
    board.send_raw("CESS\nc,SET,OK\n");
    EXPECT_EQ(device.next_event(), MdbEvent::unknown("CESS"));
    EXPECT_EQ(device.next_event(), MdbEvent::of(K::SetOk));
}

TEST(MdbDeviceTest, BoardStreamingWithoutLineFeedsIsDroppedPieceByPiece) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    MdbDevice device = connect_device(board);
    board.send_raw(std::string(300 * 1024, 'x') + "\nc,SET,OK\n");

    // Each call gives up after a little more than the longest line, so none runs for as long
    // as the garbage keeps coming, and the next whole line is read correctly afterwards.
    int dropped = 0;
    Result<MdbEvent> result = device.next_event();
    for (; !result.has_value() && dropped < 10; result = device.next_event()) {
        EXPECT_EQ(result.error(), PlenkoError::mdb("line longer than 65536 bytes dropped"));
        ++dropped;
    }
    EXPECT_EQ(result, MdbEvent::of(K::SetOk));
    EXPECT_EQ(dropped, 4);
}

TEST(MdbDeviceTest, SendsEachCommandAsOneLineWithTheDevicesMoneyFormat) {
    const struct {
        MoneyFormat format;
        Command command;
        std::string line;
    } cases[] = {
        {kCents, Command::enable(), "C,1"},
        {kCents, Command::start(1250), "C,START,12.50"},
        {kCents, Command::approve_vend(150), "C,VEND,1.50"},
        {MoneyFormat{5, 2}, Command::approve_vend(30), "C,VEND,1.50"},
        {MoneyFormat{1, 0}, Command::start(150), "C,START,150.0"},
        {kCents, Command::display("Unbekannte Karte"), "C,DISPLAY,Unbekannte Karte"},
    };
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MdbDevice device = connect_device(board, c.format);
        EXPECT_EQ(device.money_format(), c.format);
        ASSERT_TRUE(device.send(c.command).has_value());
        expected.push_back(c.line);
        // The board records lines without their line feed, so a carriage return would show.
        ASSERT_TRUE(
            board.wait_until([&](const auto& lines) { return lines.size() == expected.size(); }, kPatience));
    }
    EXPECT_EQ(board.received(), expected);
}

TEST(MdbDeviceTest, SendingToAClosedConnectionFailsAsMdbError) {
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    MdbDevice device = connect_device(board);
    ASSERT_TRUE(board.wait_for_connections(1, kPatience));
    board.close_connection();
    ASSERT_EQ(device.next_event(), failure("connection closed"));

    // The first write may still be taken; the peer's reset fails a later one.
    Result<void> sent;
    const auto give_up = Clock::now() + kPatience;
    while (sent.has_value() && Clock::now() < give_up) {
        sent = device.send(Command::stop());
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind(), PlenkoError::Kind::Mdb);
    EXPECT_TRUE(sent.error().text() == IoError::from_errno(EPIPE).text ||
                sent.error().text() == IoError::from_errno(ECONNRESET).text)
        << sent.error();
}

TEST(MdbDeviceTest, OpensTheLinkTheConfigurationNames) {
    for (const auto link : {ScriptedBoard::Link::Tcp, ScriptedBoard::Link::PseudoTerminal}) {
        ScriptedBoard board(link);
        board.answer("C,1", {"c,STATUS,ENABLED"});
        const TransportConfig config =
            link == ScriptedBoard::Link::Tcp
                ? TransportConfig{TransportConfig::Tcp{board.addr()}}
                : TransportConfig{TransportConfig::Serial{board.device_path(), 115200}};
        SCOPED_TRACE(link == ScriptedBoard::Link::Tcp ? "tcp" : "serial");

        auto device = MdbDevice::open_from_config(config, 5, 1);
        ASSERT_TRUE(device.has_value()) << device.error();
        EXPECT_EQ(device->money_format(), (MoneyFormat{5, 1}));
        device->set_read_timeout(kPatience);
        ASSERT_TRUE(device->send(Command::enable()).has_value());
        EXPECT_EQ(device->next_event(), MdbEvent::of(K::StatusEnabled));
        EXPECT_EQ(board.received(), std::vector<std::string>{"C,1"});
    }
}

TEST(MdbDeviceTest, SerialLineWithoutTimeOutStillWaitsOnlyTheDefault) {
    ScriptedBoard board(ScriptedBoard::Link::PseudoTerminal);
    auto device = MdbDevice::open_from_config(
        TransportConfig{TransportConfig::Serial{board.device_path(), 9600}}, 1, 2);
    ASSERT_TRUE(device.has_value()) << device.error();
    device->set_read_timeout(std::nullopt);
    EXPECT_EQ(device->next_event(), Result<MdbEvent>(std::unexpected(PlenkoError::timeout())));
}

TEST(MdbDeviceTest, OpenFailuresAreReturnedUnchanged) {
    const struct {
        TransportConfig config;
        std::string text;
    } cases[] = {
        {TransportConfig{TransportConfig::Tcp{"127.0.0.1"}}, "invalid socket address: no port"},
        {TransportConfig{TransportConfig::Serial{"/dev/plenko-no-such-board", 9600}},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto device = MdbDevice::open_from_config(c.config, 1, 2);
        ASSERT_FALSE(device.has_value());
        EXPECT_EQ(device.error(), PlenkoError::transport(c.text));
    }
}

}  // namespace
}  // namespace plenko
