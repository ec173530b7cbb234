#include "plenko-core/src/ops/notifier.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace plenko {

Notifier Notifier::from_environment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    const bool active = socket != nullptr && *socket != '\0';
    std::uint64_t usec = 0;
    std::optional<std::chrono::microseconds> interval;
    // Positive only when WATCHDOG_USEC is set and WATCHDOG_PID, if present, names this process.
    if (active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        interval = std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usec));
    }
    return Notifier(active, interval);
}

void Notifier::ready() noexcept {
    if (active_) {
        (void)sd_notify(0, "READY=1");
    }
}

void Notifier::status(std::string_view line) noexcept {
    if (!active_ || (status_sent_ && line == last_status_)) {
        return;
    }
    try {
        last_status_.assign(line);
        const std::string message = "STATUS=" + last_status_;
        status_sent_ = sd_notify(0, message.c_str()) > 0;
    } catch (...) {
        status_sent_ = false;  // out of memory: try again with the next line
    }
}

void Notifier::watchdog(Clock::time_point now) noexcept {
    if (!active_ || !watchdog_interval_) {
        return;
    }
    // Half the interval leaves room for one late turn of the caller's loop.
    if (last_ping_ && now - *last_ping_ < *watchdog_interval_ / 2) {
        return;
    }
    if (sd_notify(0, "WATCHDOG=1") > 0) {
        last_ping_ = now;
    }
}

void Notifier::watchdog_every_call() noexcept {
    if (!active_ || !watchdog_interval_) {
        return;
    }
    if (sd_notify(0, "WATCHDOG=1") > 0) {
        last_ping_ = Clock::now();
    }
}

}  // namespace plenko
