/*
 * Answers HTTP requests on loopback with fixed JSON and notes when each one arrived and was
 * answered. The constructor opens the listener and then starts a thread that runs serve, which
 * polls for shutdown, new connections and request bytes. Bytes collect in a pending buffer, and
 * answer_requests takes complete requests from it, replies and records them. The recorded
 * exchanges are shared with the caller under a mutex, and take_exchanges empties them. The
 * destructor wakes the thread through an eventfd and joins it.
 */
#include "bench/daemon/probe_backend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace plenko::bench {

namespace {

[[noreturn]] void fail_setup(const char* what) {
    std::fprintf(stderr, "probe backend: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

std::string lower(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could be.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The value of Content-Length in a header block, 0 when there is none.
std::size_t content_length(std::string_view headers) {
    // Header names ignore case, hence the folding. The leading line break in the search text makes
    // the name match only at the start of a header line.
    const std::string folded = lower(headers);
    const auto at = folded.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // 17 is the length of the search text, 2 for the line break and 15 for the name with its
    // colon. strtoul skips the blank after it and stops at the first character that is no digit.
    return std::strtoul(folded.c_str() + at + 17, nullptr, 10);
}

// Any path but /balance gets the reservation body. Content-Length tells the client where the
// answer ends, so the connection can stay open for the next request.
std::string response(std::string_view path) {
    const std::string body = path == "/balance"
                                 ? R"({"data":{"balance":"100.00","holder":null}})"
                                 : R"({"data":{"uuid":"0","state":"reserved","balance":"98.50"}})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

ProbeBackend::ProbeBackend()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), wakeup_(::eventfd(0, EFD_CLOEXEC)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || wakeup_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail_setup("listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the listener and the eventfd at once.
    thread_ = std::thread([this] { serve(); });
}

ProbeBackend::~ProbeBackend() {
    // Any non-zero count makes the eventfd readable and so ends the poll in serve. The join must
    // come before the closes, or the thread could still be using the descriptors.
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeup_, &one, sizeof one));
    thread_.join();
    ::close(listener_);
    ::close(wakeup_);
}

std::string ProbeBackend::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ProbeBackend::Exchange> ProbeBackend::take_exchanges() {
    const std::lock_guard lock(mutex_);
    // Swaps in an empty list under the lock, so each exchange is handed out once.
    return std::exchange(exchanges_, {});
}

// One connection at a time, as the daemon's client keeps one; a new connection replaces the
// old one.
void ProbeBackend::serve() {
    int connection = -1;
    std::string pending;
    for (;;) {
        std::array<pollfd, 3> waiting{pollfd{wakeup_, POLLIN, 0}, pollfd{listener_, POLLIN, 0},
                                      pollfd{connection, POLLIN, 0}};
        // Without a connection the third entry is left out of the poll.
        const nfds_t count = connection >= 0 ? 3 : 2;
        if (::poll(waiting.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (waiting[0].revents != 0) {
            break;
        }
        if (waiting[1].revents != 0) {
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                if (connection >= 0) {
                    ::close(connection);
                }
                connection = accepted;
                // An unfinished request from the replaced connection must not run into the first
                // one of the new connection.
                pending.clear();
                const int on = 1;
                ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ++connections_;
            }
            // Polls afresh, because the third entry still describes the old connection; acting on
            // it could block in a read on the new one.
            continue;
        }
        if (count == 3 && waiting[2].revents != 0) {
            std::array<char, 8192> chunk{};
            const ssize_t got = ::read(connection, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ::close(connection);
                connection = -1;
                continue;
            }
            pending.append(chunk.data(), static_cast<std::size_t>(got));
            if (!answer_requests(connection, pending)) {
                ::close(connection);
                connection = -1;
            }
        }
    }
    if (connection >= 0) {
        ::close(connection);
    }
}

// True means the rest of a request is still to come and the connection stays open; false tells
// serve to close it. The loop also answers several requests that arrived in one read.
bool ProbeBackend::answer_requests(int connection, std::string& pending) {
    for (;;) {
        const auto header_end = pending.find("\r\n\r\n");
        if (header_end == std::string::npos) {
            return true;
        }
        // The whole request in bytes: with the blank line found at 80 and a body of 20, 80 + 4 +
        // 20 = 104.
        const std::size_t total =
            header_end + 4 + content_length(std::string_view(pending).substr(0, header_end));
        if (pending.size() < total) {
            return true;
        }
        Exchange exchange;
        // Stamped once the body is complete, not at the first byte.
        exchange.arrived = Clock::now();
        // This is a view into pending, so method and path have to be copied out before the erase
        // below.
        const std::string_view request_line = std::string_view(pending).substr(0, pending.find("\r\n"));
        const auto space = request_line.find(' ');
        const auto target_end = request_line.find(' ', space + 1);
        if (space == std::string_view::npos || target_end == std::string_view::npos) {
            return false;
        }
        exchange.method = std::string(request_line.substr(0, space));
        // For "GET /balance?uid=1 HTTP/1.1" the spaces are at 3 and 18, so the target has 18 - 3 -
        // 1 = 14 characters, and cutting at the question mark leaves "/balance".
        const std::string_view target = request_line.substr(space + 1, target_end - space - 1);
        exchange.path = std::string(target.substr(0, target.find('?')));
        const std::string answer = response(exchange.path);
        pending.erase(0, total);

        // Taken before the first send, so the time spent sending counts as after the answer.
        exchange.answered = Clock::now();
        std::string_view rest = answer;
        while (!rest.empty()) {
            const ssize_t written = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        // Reached only when the whole answer was handed to the socket; an exchange whose send
        // failed is not recorded. The lock covers just the append, never the sending.
        const std::lock_guard lock(mutex_);
        exchanges_.push_back(std::move(exchange));
    }
}

}  // namespace plenko::bench
