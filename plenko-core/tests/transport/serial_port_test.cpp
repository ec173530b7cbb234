/*
 * Exercises the serial port against a pseudo-terminal, with the test acting as the device on the
 * master end. The tests cover the line settings, unchanged bytes both ways, time-outs on reads and
 * writes, hang-up, exclusive use of the device and the texts of open failures. Each test makes its
 * own terminal first and then opens the port by the terminal's path, so no state passes between
 * them. A silent line is reported as a timed-out error, while a hung-up one reads as zero bytes.
 */
#include "plenko-core/src/transport/serial_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "testing/src/must.hpp"
#include "testing/src/terminal/pseudo_terminal.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::PseudoTerminal;

// A pseudo-terminal whose device end stands in for the serial device, with the system's cooked
// settings, so that the port has to set up the line itself. Only the port under test holds the
// device end open; the test plays the device's part on the master end.
PseudoTerminal serial_device() {
    auto pty = testing::must(PseudoTerminal::open(PseudoTerminal::LineMode::SystemDefault));
    pty.close_device();
    return pty;
}

// A pseudo-terminal stores the rate without pacing the bytes by it, so the default of 9600 does
// not slow the tests that move data.
SerialPort open_port(const PseudoTerminal& pty, std::uint32_t baud = 9600) {
    auto port = SerialPort::open(pty.device_path(), baud);
    EXPECT_TRUE(port.has_value()) << port.error();
    return std::move(*port);
}

// Reads the settings back through the port's own descriptor. The terminal starts out cooked, so a
// flag the port failed to clear would show up here.
TEST(SerialPortTest, OpensRaw8N1WithoutFlowControlAtStandardRates) {
    const struct {
        std::uint32_t baud;
        speed_t constant;
    } cases[] = {{1200, B1200}, {9600, B9600}, {115200, B115200}, {921600, B921600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        PseudoTerminal pty = serial_device();
        const SerialPort port = open_port(pty, c.baud);
        termios settings{};
        ASSERT_EQ(::tcgetattr(port.native_handle(), &settings), 0);
        EXPECT_EQ(::cfgetospeed(&settings), c.constant);
        EXPECT_EQ(::cfgetispeed(&settings), c.constant);
        // The character size is a field of several bits, so it is masked out and compared as a
        // whole.
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // All three clear means no parity, one stop bit and no hardware flow control.
        EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        // Any of these would swallow or alter input: the flow control bytes, carriage returns and
        // newlines, or the eighth bit.
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        // Canonical mode would hold input back until a line ends, echo would send it back to the
        // device, and signal handling would consume Ctrl-C.
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // Output processing could turn a newline into carriage return and newline on the way out.
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    }
}

TEST(SerialPortTest, PassesEveryByteUnchangedInBothDirections) {
    PseudoTerminal pty = serial_device();
    SerialPort port = open_port(pty);
    // XON, XOFF, Ctrl-C, CR and a high byte would all be eaten or translated by a cooked line.
    const std::string bytes = std::string("\x11\x13\x03\r\nc,SET,OK\r\n\xff", 16);

    ASSERT_TRUE(pty.write(bytes));
    std::string received;
    // One read may return just a part of the 16 bytes, so the pieces are joined until all have
    // come.
    while (received.size() < bytes.size()) {
        std::array<char, 64> chunk{};
        const auto got = port.read(chunk);
        ASSERT_TRUE(got.has_value()) << got.error().text;
        // Without this, a read of zero bytes would keep the loop running forever.
        ASSERT_GT(*got, 0u);
        received.append(chunk.data(), *got);
    }
    EXPECT_EQ(received, bytes);

    const auto written = port.write(bytes);
    ASSERT_TRUE(written.has_value()) << written.error().text;
    EXPECT_EQ(*written, bytes.size());
    ASSERT_TRUE(port.flush().has_value());
    // The master end must see the same bytes, with 5 s as the bound should some be missing.
    EXPECT_EQ(pty.read(bytes.size(), 5s), bytes);
}

TEST(SerialPortTest, ReadOnASilentLineTimesOut) {
    // An unset time-out selects the port's default rather than an endless wait, so the second row
    // must time out as well.
    const struct {
        std::optional<std::chrono::milliseconds> setting;
        std::chrono::milliseconds expected;
    } cases[] = {{150ms, 150ms}, {std::nullopt, SerialPort::kDefaultReadTimeout}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.count());
        PseudoTerminal pty = serial_device();
        SerialPort port = open_port(pty);
        port.set_read_timeout(c.setting);
        std::array<char, 16> buffer{};

        const auto started = Clock::now();
        const auto got = port.read(buffer);
        const auto waited = Clock::now() - started;

        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), IoError::timed_out());
        EXPECT_TRUE(got.error().is_timeout());
        EXPECT_GE(waited, c.expected);
        // The slack of 2 s allows for a busy machine; the lower bound has none, because a read may
        // not give up early.
        EXPECT_LT(waited, c.expected + 2s);
    }
}

TEST(SerialPortTest, DataArrivingDuringTheWaitEndsIt) {
    PseudoTerminal pty = serial_device();
    SerialPort port = open_port(pty);
    // The byte is written before the read begins and the limit is an hour, so a prompt return can
    // come from the data alone.
    port.set_read_timeout(1h);
    ASSERT_TRUE(pty.write("c"));
    std::array<char, 16> buffer{};
    const auto got = port.read(buffer);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(std::string(buffer.data(), *got), "c");
}

// A device that takes nothing more (the test never reads the master end, as a stalled adapter
// drains nothing): once the line's buffers are full, a write fails as timed out instead of
// holding the caller.
TEST(SerialPortTest, WriteToALineThatTakesNothingMoreTimesOut) {
    PseudoTerminal pty = serial_device();
    SerialPort port = open_port(pty);
    port.set_write_timeout(200ms);
    const std::string chunk(4096, 'x');
    // Starts as a success so that the loop is entered; the first failed write ends it.
    IoResult<std::size_t> written = 0;
    std::size_t total = 0;
    // A pseudo-terminal holds a few dozen KiB; far more than that must end in the time-out.
    while (written && total < 64 * 1024 * 1024) {
        written = port.write(chunk);
        // A failed write adds nothing, so the total holds just the bytes the line accepted.
        total += written.value_or(0);
    }
    ASSERT_FALSE(written.has_value()) << total << " bytes taken";
    EXPECT_EQ(written.error().kind, IoError::Kind::TimedOut);
    EXPECT_EQ(written.error().text, "send timed out");
}

TEST(SerialPortTest, HungUpLineReadsAsEndOfFile) {
    PseudoTerminal pty = serial_device();
    SerialPort port = open_port(pty);
    pty.close_master();
    std::array<char, 16> buffer{};
    const auto got = port.read(buffer);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // The hang-up is a successful read of zero bytes, not an error, so a caller can tell it from a
    // silent line.
    EXPECT_EQ(*got, 0u);
}

TEST(SerialPortTest, SecondOpenOfAHeldDeviceFails) {
    PseudoTerminal pty = serial_device();
    const SerialPort holder = open_port(pty);

    // The holder is still open here, so even the same process may not open the device twice.
    const auto again = SerialPort::open(pty.device_path(), 9600);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), PlenkoError::transport("Device or resource busy (os error 16)"));

    // Another process is refused as well, even when it runs as root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports its verdict through its exit status, 0 for a refusal of the expected kind.
    // It leaves with _exit so that it does not run the parent's exit handlers or go on with the
    // tests.
    if (child == 0) {
        const auto theirs = SerialPort::open(pty.device_path(), 9600);
        ::_exit(!theirs.has_value() && theirs.error().kind() == PlenkoError::Kind::Transport ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child exited by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process opened a held device";
}

TEST(SerialPortTest, ClosingThePortReleasesTheDevice) {
    // The inner block destroys the first port before the second open, which would otherwise be
    // refused.
    PseudoTerminal pty = serial_device();
    { const SerialPort first = open_port(pty); }
    const auto second = SerialPort::open(pty.device_path(), 9600);
    EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(SerialPortTest, MovedPortKeepsTheDeviceAndItsTimeout) {
    PseudoTerminal pty = serial_device();
    SerialPort first = open_port(pty);
    first.set_read_timeout(50ms);
    SerialPort second = std::move(first);
    std::array<char, 4> buffer{};
    const auto got = second.read(buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), IoError::timed_out());
    // The moved-from port is still in scope, and the device must remain held through the new one.
    EXPECT_FALSE(SerialPort::open(pty.device_path(), 9600).has_value());
}

TEST(SerialPortTest, OpenFailuresAreTransportErrorsWithoutPrefix) {
    // The last two rows share a path: /dev/null at 9600 fails as not being a terminal, while at
    // rate 0 the complaint about the rate comes first.
    const struct {
        std::string path;
        std::uint32_t baud;
        std::string text;
    } cases[] = {
        {"/dev/plenko-no-such-port", 9600, "No such file or directory (os error 2)"},
        {"/dev/null", 9600, "Inappropriate ioctl for device (os error 25)"},
        {"/dev/null", 0, "baud rate 0 is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto port = SerialPort::open(c.path, c.baud);
        ASSERT_FALSE(port.has_value());
        EXPECT_EQ(port.error(), PlenkoError::transport(c.text));
    }
}

}  // namespace
}  // namespace plenko
