/*
 * Blocks the stop signals and opens a signalfd for them, then answers questions about a stop by
 * polling that descriptor. Polling does not read the signal, so the request stays pending until
 * release() drains it. The saved signal mask travels with the descriptor, and whichever object
 * holds both undoes the setup.
 */
#include "plenko-core/src/os/stop_signals.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "plenko-core/src/os/os_error.hpp"
#include "plenko-core/src/os/poll_until.hpp"

namespace plenko {

namespace {

sigset_t stop_set() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

std::expected<StopSignals, std::string> StopSignals::watch() {
    const sigset_t signals = stop_set();
    sigset_t previous;
    // pthread_sigmask returns its error number instead of setting errno.
    if (const int failed = ::pthread_sigmask(SIG_BLOCK, &signals, &previous); failed != 0) {
        return std::unexpected(os_error_text(failed));
    }
    const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        const int error_number = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return std::unexpected(os_error_text(error_number));
    }
    return StopSignals(fd, previous);
}

StopSignals::StopSignals(int fd, const sigset_t& previous_mask) noexcept
    : fd_(fd), previous_mask_(previous_mask) {}

// The source is left with -1, so its destructor neither drains nor unblocks anything the new owner
// relies on.
StopSignals::StopSignals(StopSignals&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), previous_mask_(other.previous_mask_) {}

StopSignals& StopSignals::operator=(StopSignals&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        previous_mask_ = other.previous_mask_;
    }
    return *this;
}

StopSignals::~StopSignals() {
    release();
}

// Restores the mask of the calling thread, so it belongs on the thread that called watch().
void StopSignals::release() noexcept {
    if (fd_ < 0) {
        return;
    }
    signalfd_siginfo info;
    // Different pending signals arrive as separate records; the non-blocking descriptor ends the
    // loop once none is left.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    ::close(fd_);
    fd_ = -1;
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool StopSignals::requested() const noexcept {
    return wait_for(std::chrono::milliseconds::zero());
}

bool StopSignals::wait_for(std::chrono::milliseconds length) const noexcept {
    pollfd watched{.fd = fd_, .events = POLLIN, .revents = 0};
    return poll_until(std::span(&watched, 1), deadline_in(length)) > 0;
}

}  // namespace plenko
