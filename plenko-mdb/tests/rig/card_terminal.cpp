/*
 * Creates a raw pseudo-terminal pair, keeps both ends open for the object's lifetime and writes
 * card lines into the master end, so that whoever opens the slave by its path can read them. A
 * failed system call prints errno and aborts the test program.
 */
#include "plenko-mdb/tests/rig/card_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace plenko::test {

namespace {

[[noreturn]] void fail_setup(const char* what) {
    std::fprintf(stderr, "card terminal: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

CardTerminal::CardTerminal() {
    termios raw_line{};
    ::cfmakeraw(&raw_line);
    std::array<char, 128> name{};
    if (::openpty(&master_, &slave_, name.data(), &raw_line, nullptr) != 0) {
        fail_setup("openpty");
    }
    // A spawned child must not inherit either end; it opens the slave by path.
    if (::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave_, F_SETFD, FD_CLOEXEC) != 0) {
        fail_setup("fcntl");
    }
    device_path_ = name.data();
}

CardTerminal::~CardTerminal() {
    ::close(master_);
    ::close(slave_);
}

void CardTerminal::present(const std::string& uid) const {
    send_raw("CARD:" + uid + "\n");
}

void CardTerminal::send_raw(const std::string& bytes) const {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // A write may take just part of the bytes, so the loop drops what went out and sends the
        // rest.
        const ssize_t written = ::write(master_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail_setup("write");
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace plenko::test
