#include "plenko-core/src/transport/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "plenko-core/src/os/os_error.hpp"
#include "plenko-core/src/os/poll_until.hpp"
#include "plenko-core/src/transport/arbitrary_baud.hpp"

namespace plenko {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<speed_t> speed_constant(std::uint32_t baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        case 2500000: return B2500000;
        case 3000000: return B3000000;
        case 3500000: return B3500000;
        case 4000000: return B4000000;
        default: return std::nullopt;
    }
}

PlenkoError open_error(int error_number) {
    return PlenkoError::transport(os_error_text(error_number));
}

// Raw 8N1: no parity, one stop bit, no flow control in either form, no echo or line editing,
// no translation of carriage returns or line feeds. HUPCL is not touched so that DTR stays as
// it is. VMIN = VTIME = 0 makes read() return what is there at once; waiting is poll's job.
void make_raw_8n1(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                               IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

}  // namespace

Result<SerialPort> SerialPort::open(const std::string& path, std::uint32_t baud) {
    // Rate 0 is the hang-up request of termios: it would drop DTR instead of setting a speed.
    if (baud == 0) {
        return std::unexpected(PlenkoError::transport("baud rate 0 is not supported"));
    }
    // O_NONBLOCK keeps open() from waiting for a carrier. It stays: reads and writes wait in
    // poll, against their deadlines, never inside the system call.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(open_error(errno));
    }
    // TIOCEXCL keeps other processes out, but not root. The lock is checked before anything
    // is changed, so a second opener, root or not, fails without disturbing the holder.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(open_error(errno == EWOULDBLOCK ? EBUSY : errno));
    }
    if (::ioctl(fd.get(), TIOCEXCL) != 0) {
        return std::unexpected(open_error(errno));
    }

    termios settings{};
    if (::tcgetattr(fd.get(), &settings) != 0) {
        return std::unexpected(open_error(errno));
    }
    make_raw_8n1(settings);
    const auto constant = speed_constant(baud);
    if (constant) {
        if (::cfsetispeed(&settings, *constant) != 0 || ::cfsetospeed(&settings, *constant) != 0) {
            return std::unexpected(open_error(errno));
        }
    }
    if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) {
        return std::unexpected(open_error(errno));
    }
    if (!constant) {
        if (auto set = set_arbitrary_baud(fd.get(), baud); !set) {
            return std::unexpected(PlenkoError::transport(set.error().text));
        }
    }

    return SerialPort(std::move(fd));
}

IoResult<std::size_t> SerialPort::read(std::span<char> buffer) {
    // A signal must not restart the full time-out, so the wait runs against a deadline.
    return read_before(buffer, Clock::now() + read_timeout_);
}

IoResult<std::size_t> SerialPort::read_within(std::span<char> buffer, std::chrono::milliseconds patience) {
    return read_before(buffer, deadline_in(patience));
}

IoResult<std::size_t> SerialPort::read_before(std::span<char> buffer, Clock::time_point deadline) {
    if (buffer.empty()) {
        return 0;
    }
    pollfd waiting{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        const int ready = poll_until(std::span(&waiting, 1), deadline);
        if (ready < 0) {
            return std::unexpected(IoError::from_errno(errno));
        }
        if (ready == 0) {
            return std::unexpected(IoError::timed_out());
        }
        const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
        if (count < 0) {
            // Another reader may have taken what poll saw; the wait goes on to the deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return std::unexpected(IoError::from_errno(errno));
        }
        return static_cast<std::size_t>(count);
    }
}

IoResult<std::size_t> SerialPort::write(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    // Without flow control the line drains at its baud rate, but an adapter whose driver has
    // stalled takes nothing more; the write then gives up instead of waiting for ever.
    const auto deadline = Clock::now() + write_timeout_;
    pollfd waiting{.fd = fd_.get(), .events = POLLOUT, .revents = 0};
    for (;;) {
        const ssize_t count = ::write(fd_.get(), bytes.data(), bytes.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return std::unexpected(IoError::from_errno(errno));
        }
        const int ready = poll_until(std::span(&waiting, 1), deadline);
        if (ready < 0) {
            return std::unexpected(IoError::from_errno(errno));
        }
        if (ready == 0) {
            return std::unexpected(IoError{IoError::Kind::TimedOut, 0, "send timed out"});
        }
    }
}

IoResult<void> SerialPort::flush() {
    while (::tcdrain(fd_.get()) != 0) {
        if (errno != EINTR) {
            return std::unexpected(IoError::from_errno(errno));
        }
    }
    return {};
}

void SerialPort::set_write_timeout(std::chrono::milliseconds timeout) noexcept {
    if (timeout > std::chrono::milliseconds::zero()) {
        write_timeout_ = std::min(timeout, std::chrono::milliseconds{INT_MAX});
    }
}

void SerialPort::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) noexcept {
    // poll() cannot wait longer than INT_MAX milliseconds, and a longer value would overflow the
    // clock arithmetic of read().
    constexpr std::chrono::milliseconds longest{INT_MAX};
    read_timeout_ =
        std::clamp(timeout.value_or(kDefaultReadTimeout), std::chrono::milliseconds::zero(), longest);
}

}  // namespace plenko
