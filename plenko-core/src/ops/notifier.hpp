#pragma once

// Tells the service manager how the program is doing (sd_notify): that start-up is complete,
// one line of status for `systemctl status`, and that the program is still alive. Without
// NOTIFY_SOCKET (started by hand, or not as a notify service) every call does nothing.
//
// A Notifier is used by one thread; a program whose threads notify separately gives each its
// own, since the service manager keeps no per-sender state.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plenko {

class Notifier {
public:
    using Clock = std::chrono::steady_clock;

    // Reads NOTIFY_SOCKET and the watchdog settings (WATCHDOG_USEC for this process) once.
    [[nodiscard]] static Notifier from_environment();

    // True when notifications go anywhere.
    [[nodiscard]] bool active() const noexcept { return active_; }
    // The interval the service manager expects pings within; nothing without a watchdog.
    [[nodiscard]] std::optional<std::chrono::microseconds> watchdog_interval() const noexcept {
        return watchdog_interval_;
    }

    // READY=1: start-up is complete.
    void ready() noexcept;
    // STATUS=<line>. A line equal to the last one sent is not sent again, so callers may
    // report after every step.
    void status(std::string_view line) noexcept;
    // WATCHDOG=1, at most once per half the watchdog interval, so it is cheap to call from
    // every turn of a wait loop. Does nothing without a watchdog.
    void watchdog() noexcept { watchdog(Clock::now()); }
    void watchdog(Clock::time_point now) noexcept;
    // WATCHDOG=1 on every call, for a caller that keeps its own pace well inside the interval:
    // a throttle would skip a call that comes a moment early and leave a whole interval
    // between two pings. Does nothing without a watchdog.
    void watchdog_every_call() noexcept;

private:
    Notifier(bool active, std::optional<std::chrono::microseconds> watchdog_interval) noexcept
        : active_(active), watchdog_interval_(watchdog_interval) {}

    bool active_;
    std::optional<std::chrono::microseconds> watchdog_interval_;
    std::optional<Clock::time_point> last_ping_;
    std::string last_status_;
    bool status_sent_ = false;
};

}  // namespace plenko
