// Rates without a speed constant can only be read back through termios2, whose kernel header
// cannot share a translation unit with <termios.h>; hence this file of its own.

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "plenko-core/src/transport/serial_port.hpp"

namespace plenko {
namespace {

TEST(SerialPortRateTest, RatesWithoutASpeedConstantAreSetExactly) {
    for (const std::uint32_t baud : {250000u, 31250u, 12345u}) {
        SCOPED_TRACE(baud);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);

        const auto port = SerialPort::open(::ptsname(master), baud);
        ASSERT_TRUE(port.has_value()) << port.error();
        termios2 settings{};
        ASSERT_EQ(::ioctl(port->native_handle(), TCGETS2, &settings), 0);
        EXPECT_EQ(settings.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(settings.c_ospeed, baud);
        EXPECT_EQ(settings.c_ispeed, baud);
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        ::close(master);
    }
}

}  // namespace
}  // namespace plenko
