#include "plenko-core/src/transport/tcp.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

#include "plenko-core/src/os/os_error.hpp"

namespace plenko {

namespace {

struct HostAndPort {
    std::string host;
    std::string port;
    bool ipv6_literal = false;
};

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
    if (!rest.starts_with(':')) {
        return std::unexpected("invalid socket address: no port");
    }
    rest.remove_prefix(1);
    std::uint16_t port = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (rest.empty() || parsed.ec != std::errc{} || parsed.ptr != rest.data() + rest.size()) {
        return std::unexpected("invalid socket address: bad port");
    }
    if (parts.host.empty()) {
        return std::unexpected("invalid socket address: no host");
    }
    parts.port = std::to_string(port);
    return parts;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

std::expected<AddrInfoList, std::string> resolve(const HostAndPort& parts) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (parts.ipv6_literal ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &list);
    if (status == EAI_SYSTEM) {
        return std::unexpected(os_error_text(errno));
    }
    if (status != 0) {
        return std::unexpected(std::string("failed to look up address information: ") +
                               ::gai_strerror(status));
    }
    return AddrInfoList(list);
}

// A connect() that a signal interrupts goes on in the background; its outcome is collected
// once the socket becomes writable instead of starting a second attempt.
IoResult<void> connect_socket(int fd, const addrinfo& address) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return {};
    }
    if (errno != EINTR) {
        return std::unexpected(IoError::from_errno(errno));
    }
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&waiting, 1, -1) < 0) {
        if (errno != EINTR) {
            return std::unexpected(IoError::from_errno(errno));
        }
    }
    int outcome = 0;
    socklen_t length = sizeof outcome;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    if (outcome != 0) {
        return std::unexpected(IoError::from_errno(outcome));
    }
    return {};
}

}  // namespace

std::optional<std::string> socket_address_problem(std::string_view addr) {
    const auto parts = split_address(addr);
    if (!parts) {
        return parts.error();
    }
    return std::nullopt;
}

Result<TcpTransport> TcpTransport::connect(std::string_view addr) {
    const auto parts = split_address(addr);
    if (!parts) {
        return std::unexpected(PlenkoError::transport(parts.error()));
    }
    const auto addresses = resolve(*parts);
    if (!addresses) {
        return std::unexpected(PlenkoError::transport(addresses.error()));
    }
    std::string last_error = "could not resolve to any addresses";
    for (const addrinfo* address = addresses->get(); address != nullptr; address = address->ai_next) {
        UniqueFd socket(
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (!socket.valid()) {
            last_error = os_error_text(errno);
            continue;
        }
        const auto connected = connect_socket(socket.get(), *address);
        if (!connected) {
            last_error = connected.error().text;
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
        return std::unexpected(IoError::from_errno(errno));
    }
    return static_cast<std::size_t>(count);
}

IoResult<void> TcpTransport::flush() {
    return {};
}

void TcpTransport::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    timeval limit{};  // all zero: no limit
    if (timeout) {
        if (*timeout <= std::chrono::milliseconds::zero()) {
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*timeout - seconds);
        limit.tv_sec = static_cast<time_t>(seconds.count());
        limit.tv_usec = static_cast<suseconds_t>(micros.count());
    }
    // A refused setting leaves the previous time-out in force, which is all a caller could do.
    static_cast<void>(::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

}  // namespace plenko
