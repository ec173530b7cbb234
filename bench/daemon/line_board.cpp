/*
 * Plays the board's end of a TCP link on the caller's own thread, with no thread of its own. The
 * constructor listens, accept or relink takes the daemon's connection, and the read and write
 * calls then work on that single connection. Received bytes gather in one buffer from which
 * read_line cuts lines, each stamped with the time of the latest read. Calls with a time limit
 * turn it into a deadline first, so that several waits inside one call share it.
 */
#include "bench/daemon/line_board.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plenko::bench {

namespace {

// Call it straight after the failed system call, since it reports errno.
[[noreturn]] void fail_setup(const char* what) {
    std::fprintf(stderr, "line board: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Rounds up, so that 0.4 ms left becomes 1 and not 0, which would make poll return at once, before
// the deadline. A deadline already past gives 0, because poll takes a negative number as an
// endless wait. The upper bound of one hour keeps the value within int.
int milliseconds_until(LineBoard::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - LineBoard::Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 3'600'000));
}

}  // namespace

LineBoard::LineBoard(Acks acks) : acks_(acks), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so bind lets the system pick a free one; getsockname
    // then writes the chosen port back into the same structure.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail_setup("listen");
    }
    port_ = ntohs(address.sin_port);
}

LineBoard::~LineBoard() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    ::close(listener_);
}

std::string LineBoard::addr() const {
    return "127.0.0.1:" + std::to_string(port_);
}

bool LineBoard::accept(Clock::duration timeout) {
    // Besides closing the old link this empties the buffer, so half a line from the last
    // connection can't become the start of the next one's first line.
    hang_up();
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, milliseconds_until(Clock::now() + timeout)) <= 0) {
        return false;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) {
        return false;
    }
    // The board's own lines leave at once; the daemon's side keeps the system's defaults.
    const int on = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void LineBoard::hang_up() {
    if (connection_ >= 0) {
        ::close(connection_);
        // The -1 marks the link as closed; without it a later hang_up or the destructor would
        // close the same number again, which may by then belong to another descriptor.
        connection_ = -1;
    }
    buffer_.clear();
}

bool LineBoard::relink(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    // The handshake gets only what accepting left over: with 10 s in all and 3 s spent waiting for
    // the connection, 7 s remain.
    return accept(timeout) && confirm_money_format(deadline - Clock::now());
}

bool LineBoard::confirm_money_format(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    int confirmed = 0;
    while (confirmed < 2) {
        const auto received = read_line(deadline - Clock::now());
        if (!received) {
            return false;
        }
        // Other lines that arrive before the second setting are read and dropped.
        if (received->text.starts_with("C,SETCONF,")) {
            write_line("c,SET,OK");
            ++confirmed;
        }
    }
    return true;
}

std::optional<LineBoard::Received> LineBoard::read_line(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Lines already buffered are handed out before the deadline is looked at, so they come
        // back even with no time left. Lines that arrived in one read share its time; a line split
        // over two reads carries the time of the later one.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            Received received{buffer_.substr(0, end), buffer_read_at_};
            buffer_.erase(0, end + 1);
            return received;
        }
        // With no connection the descriptor is -1, which poll ignores, so the call waits out its
        // time and returns nothing.
        pollfd waiting{connection_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(connection_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        // Taken before the socket option is set, to keep that system call out of the measured
        // time.
        buffer_read_at_ = Clock::now();
        if (acks_ == Acks::Immediate) {
            // Linux falls back to delayed acknowledgements after a while; asking again after
            // every read keeps them immediate.
            const int on = 1;
            ::setsockopt(connection_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::optional<LineBoard::Received> LineBoard::read_session_line(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto received = read_line(deadline - Clock::now());
        // A timeout or a closed link is passed on as it is. Skipped lines count as enables but do
        // not extend the deadline.
        if (!received || received->text != "C,1") {
            return received;
        }
        ++enables_;
    }
}

LineBoard::Clock::time_point LineBoard::write_line(std::string_view text) {
    std::string bytes(text);
    bytes += '\n';
    const auto at = Clock::now();
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed link into an error return; otherwise SIGPIPE
        // would end the harness.
        const ssize_t written = ::send(connection_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;  // the daemon has gone; the next read reports it
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return at;
}

}  // namespace plenko::bench
