/*
 * Creates a pseudo-terminal and plays card reader lines into it. open() makes both ends and passes
 * them, with the device path, to the constructor. present() then writes to the master end, and a
 * program that has opened the path reads the same bytes from the device end.
 */
#include "tools/plenko-sim/src/card_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace plenko::sim {

CardTerminal::CardTerminal(UniqueFd master, UniqueFd device, std::string device_path)
    : master_(std::move(master)), device_(std::move(device)), device_path_(std::move(device_path)) {}

std::expected<CardTerminal, std::string> CardTerminal::open() {
    // Raw mode switches off echo and line editing; with echo on, text written to the master would
    // come back to it.
    termios raw_line{};
    ::cfmakeraw(&raw_line);
    int master = -1;
    int device = -1;
    std::array<char, 256> name{};
    if (::openpty(&master, &device, name.data(), &raw_line, nullptr) != 0) {
        return std::unexpected(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    // Owned from here on, so the error return below releases both descriptors.
    UniqueFd master_end(master);
    UniqueFd device_end(device);
    // A program the simulator starts must not inherit the simulator's ends of the line, and a
    // line that nobody reads must not stall the simulator: a full line is reported instead.
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(device, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        return std::unexpected(std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno));
    }
    return CardTerminal(std::move(master_end), std::move(device_end), name.data());
}

std::expected<void, std::string> CardTerminal::present(const std::string& uid) const {
    const std::string line = "CARD:" + uid + "\n";
    std::string_view rest = line;
    // write may take only part of the text: if 6 of the 10 bytes of "CARD:04A2\n" go out, the next
    // round sends the remaining "4A2\n".
    while (!rest.empty()) {
        const ssize_t written = ::write(master_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            return std::unexpected(std::string("the card reader line is full: no program reads it"));
        }
        if (written <= 0) {
            return std::unexpected(std::string("cannot write to the card reader line: ") + std::strerror(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace plenko::sim
