/*
 * Opens a pseudo-terminal pair and moves bytes through its master end. open() passes both
 * descriptors to owners at once, and the other methods work on those until they are closed or
 * taken. System errors come back as text built from errno, so os_failure() has to run right after
 * the call that failed.
 */
#include "testing/src/terminal/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace plenko::testing {

namespace {

std::unexpected<std::string> os_failure(const std::string& what) {
    return std::unexpected(what + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal(UniqueFd master, UniqueFd device, std::string device_path)
    : master_(std::move(master)), device_(std::move(device)), device_path_(std::move(device_path)) {}

std::expected<PseudoTerminal, std::string> PseudoTerminal::open(LineMode mode) {
    termios raw_line{};
    ::cfmakeraw(&raw_line);
    int master = -1;
    int device = -1;
    std::array<char, 256> name{};
    // A null settings pointer leaves the system's defaults in place; Raw passes the line made by
    // cfmakeraw.
    if (::openpty(&master, &device, name.data(), mode == LineMode::Raw ? &raw_line : nullptr, nullptr) != 0) {
        return os_failure("cannot open a pseudo-terminal");
    }
    // Owned before the next check, so its early return leaks neither descriptor.
    UniqueFd master_end(master);
    UniqueFd device_end(device);
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(device, F_SETFD, FD_CLOEXEC) != 0) {
        return os_failure("cannot set up the pseudo-terminal");
    }
    return PseudoTerminal(std::move(master_end), std::move(device_end), name.data());
}

void PseudoTerminal::end_exclusive_use() const noexcept {
    if (device_.valid()) {
        static_cast<void>(::ioctl(device_.get(), TIOCNXCL));
    }
}

std::expected<void, std::string> PseudoTerminal::make_writes_non_blocking() const {
    const int flags = ::fcntl(master_.get(), F_GETFL);
    // The flags are read first so that O_NONBLOCK is added to those already set.
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return os_failure("cannot set up the pseudo-terminal");
    }
    return {};
}

std::expected<void, std::string> PseudoTerminal::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_.get(), bytes.data(), bytes.size());
        // Interrupted before a byte went out: the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            return std::unexpected(std::string("the line is full: no program reads it"));
        }
        if (written <= 0) {
            return os_failure("cannot write to the line");
        }
        // A write may take only part: of 10 bytes with 4 written, the next round sends the other
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds patience) const {
    std::string out;
    pollfd waiting{.fd = master_.get(), .events = POLLIN, .revents = 0};
    // The patience starts anew for each chunk, so the whole call may take longer. A chunk brings
    // up to 256 bytes, so the result can exceed count: asked for 3 with 10 waiting, it returns 10.
    while (out.size() < count && ::poll(&waiting, 1, static_cast<int>(patience.count())) == 1) {
        std::array<char, 256> chunk{};
        const ssize_t got = ::read(master_.get(), chunk.data(), chunk.size());
        // The end of the stream or an error ends the wait, and what came before it is still
        // returned.
        if (got <= 0) {
            break;
        }
        out.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return out;
}

}  // namespace plenko::testing
