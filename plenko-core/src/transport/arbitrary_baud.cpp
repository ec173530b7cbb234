#include "plenko-core/src/transport/arbitrary_baud.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace plenko {

IoResult<void> set_arbitrary_baud(int fd, std::uint32_t baud) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    // BOTHER in the output and the input speed fields tells the driver to take the rates from
    // c_ospeed and c_ispeed instead of from a speed constant.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

}  // namespace plenko
