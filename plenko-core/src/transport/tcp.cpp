/*
 * Opens TCP connections to a host:port under one deadline and moves bytes over them. An address is
 * split and checked without a look-up, then resolved, and each result is tried with a non-blocking
 * socket until one connects. That socket is switched to blocking mode before the transport takes
 * it over, so from then on the kernel's own receive and send time-outs bound each read and write.
 * Until then failures travel as plain text, which connect() alone wraps into a PlenkoError.
 */
#include "plenko-core/src/transport/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>

#include "plenko-core/src/os/os_error.hpp"
#include "plenko-core/src/os/poll_until.hpp"

namespace plenko {

namespace {

struct HostAndPort {
    std::string host;
    std::string port;
    bool ipv6_literal = false;
};

// Cuts the address at the bracket or the last colon and leaves `rest` starting at the port's
// colon. "[::1]:5000" has its closing bracket at index 4, so the host is the 3 characters "::1"
// and `rest` is ":5000"; "board:5000" gives "board" and ":5000".
std::expected<HostAndPort, std::string> split_address(std::string_view addr) {
    HostAndPort parts;
    std::string_view rest;
    if (addr.starts_with('[')) {
        const auto close = addr.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected("invalid socket address: no closing bracket");
        }
        parts.host = addr.substr(1, close - 1);
        parts.ipv6_literal = true;
        rest = addr.substr(close + 1);
    } else {
        // The last colon is taken so that extra ones stay in the host and are noticed: "::1:5000"
        // yields the host "::1", which is refused below.
        const auto colon = addr.rfind(':');
        if (colon == std::string_view::npos) {
            return std::unexpected("invalid socket address: no port");
        }
        parts.host = addr.substr(0, colon);
        rest = addr.substr(colon);
        // Without brackets the colons of an IPv6 address and the port's cannot be told apart.
        if (parts.host.find(':') != std::string::npos) {
            return std::unexpected("invalid socket address: IPv6 addresses need brackets");
        }
    }
    // Matters for the bracketed form, where anything may follow the bracket: "[::1]" leaves
    // nothing and "[::1]x" leaves "x", and both are refused.
    if (!rest.starts_with(':')) {
        return std::unexpected("invalid socket address: no port");
    }
    rest.remove_prefix(1);
    std::uint16_t port = 0;
    // The 16-bit type makes from_chars report 65536 as out of range, and the end-pointer check
    // refuses trailing characters as in "80x". Port 0 passes.
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (rest.empty() || parsed.ec != std::errc{} || parsed.ptr != rest.data() + rest.size()) {
        return std::unexpected("invalid socket address: bad port");
    }
    if (parts.host.empty()) {
        return std::unexpected("invalid socket address: no host");
    }
    // Writing the number back gives getaddrinfo plain decimal digits: "05000" becomes "5000".
    parts.port = std::to_string(port);
    return parts;
}

// getaddrinfo returns a linked list that freeaddrinfo releases as a whole, so only the head is
// owned and `ai_next` pointers must not outlive it.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

std::expected<AddrInfoList, std::string> resolve(const HostAndPort& parts) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is already a number, so no service name is looked up. A bracketed host must be a
    // literal address: "[board]" fails here instead of going to name resolution.
    hints.ai_flags = AI_NUMERICSERV | (parts.ipv6_literal ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &list);
    // EAI_SYSTEM means that the reason is in errno, and gai_strerror would give only a general
    // text.
    if (status == EAI_SYSTEM) {
        return std::unexpected(os_error_text(errno));
    }
    if (status != 0) {
        return std::unexpected(std::string("failed to look up address information: ") +
                               ::gai_strerror(status));
    }
    return AddrInfoList(list);
}

using Clock = std::chrono::steady_clock;

// How one attempt to connect a socket ended.
struct Attempt {
    // Stopped is kept apart from Failed because it ends the whole connect, while a failure moves
    // on to the next address.
    enum class End : std::uint8_t { Connected, Failed, Stopped };

    End end = End::Failed;
    std::string failure;  // the system's description, for Failed
};

Attempt failed_with(int error_number) {
    return Attempt{Attempt::End::Failed, os_error_text(error_number)};
}

// Connects without blocking: the handshake runs in the background while poll watches it, the
// deadline and the stop descriptor together. A signal neither restarts nor ends the wait.
Attempt connect_socket(int fd, const addrinfo& address, Clock::time_point deadline, int stop_fd) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return Attempt{Attempt::End::Connected, {}};
    }
    // After EINTR the handshake goes on in the background just as after EINPROGRESS, so both are
    // waited for; calling connect again would not restart it.
    if (errno != EINPROGRESS && errno != EINTR) {
        return failed_with(errno);
    }
    // With no stop descriptor the second entry holds -1, which poll ignores, leaving its revents
    // at 0.
    std::array<pollfd, 2> watched{pollfd{.fd = fd, .events = POLLOUT, .revents = 0},
                                  pollfd{.fd = stop_fd, .events = POLLIN, .revents = 0}};
    const int ready = poll_until(watched, deadline);
    if (ready < 0) {
        return failed_with(errno);
    }
    // Checked before the socket's result, so a stop wins even if the handshake finished during the
    // same wait.
    if (watched[1].revents != 0) {
        return Attempt{Attempt::End::Stopped, {}};
    }
    if (ready == 0) {
        return failed_with(ETIMEDOUT);
    }
    // A socket turns writable when its connect fails as well as when it succeeds; only SO_ERROR
    // tells the two apart.
    int outcome = 0;
    socklen_t length = sizeof outcome;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) {
        return failed_with(errno);
    }
    if (outcome != 0) {
        return failed_with(outcome);
    }
    return Attempt{Attempt::End::Connected, {}};
}

// Splits the duration because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000
// µs.
timeval as_timeval(std::chrono::milliseconds length) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(length - seconds);
    return timeval{.tv_sec = static_cast<time_t>(seconds.count()),
                   .tv_usec = static_cast<suseconds_t>(micros.count())};
}

// The connected socket as the transport uses it: blocking, so that reads wait as long as the
// read time-out says, and with sends limited by kSendTimeout.
std::optional<std::string> settle_connected(int fd) {
    // The current flags are read first so that clearing O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return os_error_text(errno);
    }
    const timeval limit = as_timeval(TcpTransport::kSendTimeout);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return os_error_text(errno);
    }
    return std::nullopt;
}

}  // namespace

// Runs the same check as connect(), so an address accepted here can still fail there, but not for
// its form.
std::optional<std::string> socket_address_problem(std::string_view addr) {
    const auto parts = split_address(addr);
    if (!parts) {
        return parts.error();
    }
    return std::nullopt;
}

Result<TcpTransport> TcpTransport::connect(std::string_view addr, ConnectLimits limits) {
    const auto parts = split_address(addr);
    if (!parts) {
        return std::unexpected(PlenkoError::transport(parts.error()));
    }
    const auto addresses = resolve(*parts);
    if (!addresses) {
        return std::unexpected(PlenkoError::transport(addresses.error()));
    }
    // Taken once, after the look-up, and shared by the attempts: with 5 s in all, an address that
    // fails after 1 s leaves 4 s for the rest.
    const Clock::time_point deadline = deadline_in(limits.timeout);
    // Survives to the end only if the list is empty, since each failed attempt overwrites it.
    std::string last_error = "could not resolve to any addresses";
    for (const addrinfo* address = addresses->get(); address != nullptr; address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                 address->ai_protocol));
        if (!socket.valid()) {
            last_error = os_error_text(errno);
            continue;
        }
        const Attempt attempt = connect_socket(socket.get(), *address, deadline, limits.stop_fd);
        switch (attempt.end) {
            case Attempt::End::Stopped:
                return std::unexpected(PlenkoError::transport(std::string(kConnectStopped)));
            case Attempt::End::Failed:
                last_error = attempt.failure;
                // The time is up for the addresses still to try as well.
                if (Clock::now() >= deadline) {
                    return std::unexpected(PlenkoError::transport(std::move(last_error)));
                }
                // Goes on with the for loop, whereas the break for Connected leaves just the
                // switch and reaches settle_connected.
                continue;
            case Attempt::End::Connected: break;
        }
        if (auto problem = settle_connected(socket.get())) {
            last_error = std::move(*problem);
            continue;
        }
        return TcpTransport(std::move(socket));
    }
    return std::unexpected(PlenkoError::transport(std::move(last_error)));
}

IoResult<std::size_t> TcpTransport::read(std::span<char> buffer) {
    const ssize_t count = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (count < 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return static_cast<std::size_t>(count);
}

IoResult<std::size_t> TcpTransport::write(std::string_view bytes) {
    const ssize_t count = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
        // Saved at once, as a later library call could change errno.
        const int error_number = errno;
        // The send time-out reports itself as EAGAIN, which would read as a link with nothing
        // to say; here it means a board that no longer takes what it is sent.
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            return std::unexpected(IoError{IoError::Kind::TimedOut, error_number, "send timed out"});
        }
        return std::unexpected(IoError::from_errno(error_number));
    }
    return static_cast<std::size_t>(count);
}

IoResult<void> TcpTransport::flush() {
    return {};
}

void TcpTransport::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    timeval limit{};  // all zero: no limit
    if (timeout) {
        // A zero timeval means no limit to the kernel, so a zero duration would turn the shortest
        // wait into an endless one.
        if (*timeout <= std::chrono::milliseconds::zero()) {
            return;
        }
        limit = as_timeval(*timeout);
    }
    // A refused setting leaves the previous time-out in force, which is all a caller could do.
    static_cast<void>(::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

void TcpTransport::set_send_timeout(std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) {
        return;
    }
    const timeval limit = as_timeval(timeout);
    static_cast<void>(::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit));
}

}  // namespace plenko
