#pragma once

// SIGTERM, SIGINT and SIGHUP as a request to stop in order. The signals are blocked and read
// from a descriptor instead of being caught by a handler: the request is then state that the
// operating system holds, and a blocking wait can watch for it next to its own descriptors.
// SIGHUP is a stop too: its default action would end the process at once, in the middle of a
// vend, and neither program has anything to reload on it.
//
//     auto stop = StopSignals::watch();  // first thing in main, before any thread exists
//     ...
//     if (stop->wait_for(pause)) { ... end in order ... }

#include <signal.h>

#include <chrono>
#include <expected>
#include <string>

namespace plenko {

class StopSignals {
public:
    // Blocks the stop signals in the calling thread and opens the descriptor that reports
    // them. A thread inherits the blocked signals of the thread that starts it, so a program
    // makes this before any library can start a thread of its own: a thread started earlier
    // would keep them unblocked, and either signal delivered to it would end the process at
    // once. The error is the system's description.
    [[nodiscard]] static std::expected<StopSignals, std::string> watch();

    StopSignals(StopSignals&& other) noexcept;
    StopSignals& operator=(StopSignals&& other) noexcept;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Takes a stop that is still pending (its owner has served it, and unblocked it would end
    // the process after all), closes the descriptor and unblocks the signals again.
    ~StopSignals();

    // True once one of the stop signals has arrived. The request stays pending, so every later call
    // sees it too.
    [[nodiscard]] bool requested() const noexcept;
    // Waits up to `length` for a stop; true when one is pending, at once when one already was.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds length) const noexcept;
    // Readable while a stop is pending, for waits that watch other descriptors as well.
    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    StopSignals(int fd, const sigset_t& previous_mask) noexcept;
    void release() noexcept;

    int fd_ = -1;
    sigset_t previous_mask_{};
};

}  // namespace plenko
