#include "testing/src/sockets/unanswered_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace plenko::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's number for a socket that has sent its SYN and waits (include/net/tcp_states.h).
constexpr unsigned kSynSent = 2;
// How often the kernel's tables are looked at while waiting for a state to show.
constexpr std::chrono::milliseconds kLookAgain{20};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::string failed(const char* step) {
    return std::string("unanswered address: ") + step + ": " + std::strerror(errno);
}

// The accept queue of a listening socket is full once it holds more connections than its
// backlog; TCP_INFO reports both for a listener (the length as unacked, the backlog as sacked).
bool queue_is_full(int listener) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_unacked > info.tcpi_sacked;
}

// The kernel tells no one when its tables change, so they are looked at again and again.
template <class Condition>
bool holds_within(std::chrono::milliseconds timeout, Condition condition) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLookAgain);
    }
}

}  // namespace

std::expected<UnansweredAddress, std::string> UnansweredAddress::open() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return std::unexpected(failed("socket"));
    }
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(failed("bind"));
    }
    if (::listen(listener.get(), 0) != 0) {
        return std::unexpected(failed("listen"));
    }
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(failed("getsockname"));
    }
    UnansweredAddress quiet(std::move(listener), ntohs(address.sin_port));

    // A backlog of 0 still queues one connection; more are taken until the kernel says full.
    const sockaddr_in target = loopback(quiet.port_);
    for (int filler = 0; filler < 8 && !queue_is_full(quiet.listener_.get()); ++filler) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid() ||
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            return std::unexpected(failed("connect a filler"));
        }
        quiet.fillers_.push_back(std::move(socket));
        // The listener counts the connection once the handshake's last ACK has been processed.
        static_cast<void>(holds_within(std::chrono::milliseconds(500),
                                       [&quiet] { return queue_is_full(quiet.listener_.get()); }));
    }
    if (!queue_is_full(quiet.listener_.get())) {
        errno = EAGAIN;
        return std::unexpected(failed("fill the backlog"));
    }
    return quiet;
}

std::string UnansweredAddress::addr() const {
    return "127.0.0.1:" + std::to_string(port_);
}

bool UnansweredAddress::wait_for_caller(std::chrono::milliseconds timeout) const {
    const auto someone_waits = [this] {
        // Each line: "sl local_address rem_address st ...", the addresses as hex "ADDR:PORT".
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            if (!(fields >> slot >> local >> remote >> state)) {
                continue;
            }
            const auto colon = remote.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port_ &&
                std::stoul(state, nullptr, 16) == kSynSent) {
                return true;
            }
        }
        return false;
    };
    return holds_within(timeout, someone_waits);
}

}  // namespace plenko::testing
