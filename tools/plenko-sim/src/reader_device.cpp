/*
 * Pairs a simulated card reader's terminal with an inotify watch on its line, so that one program
 * can close the line and another open it. open() makes the inotify descriptor first, then the
 * terminal, then the first watch, and stops at the first step that fails. A closing makes
 * closings_fd() readable, and after_close() answers it. plug_in() has to renew the watch, because
 * a watch stays with the line it was set on.
 */
#include "tools/plenko-sim/src/reader_device.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace plenko::sim {

std::expected<ReaderDevice, std::string> ReaderDevice::open(std::optional<std::filesystem::path> link) {
    UniqueFd closings(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!closings.valid()) {
        return std::unexpected(std::string("card reader: cannot watch the line: ") + std::strerror(errno));
    }
    std::optional<ReaderDevice> device;
    if (link) {
        auto pluggable = testing::PluggableCardTerminal::open(std::move(*link));
        if (!pluggable) {
            return std::unexpected(pluggable.error());
        }
        device.emplace(ReaderDevice(std::move(*pluggable), std::move(closings)));
    } else {
        auto fixed = testing::CardTerminal::open();
        if (!fixed) {
            return std::unexpected(fixed.error());
        }
        device.emplace(ReaderDevice(std::move(*fixed), std::move(closings)));
    }
    if (auto watching = device->watch_line(); !watching) {
        return std::unexpected(watching.error());
    }
    return std::move(*device);
}

std::expected<void, std::string> ReaderDevice::watch_line() {
    if (watch_ >= 0) {
        // Removing a watch queues an event of its own, so closings_fd() can turn readable without
        // a closing; after_close() reads it away like the others.
        static_cast<void>(::inotify_rm_watch(closings_.get(), watch_));
    }
    // The watch follows the link to the pseudo-terminal behind it.
    watch_ = ::inotify_add_watch(closings_.get(), path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    if (watch_ < 0) {
        return std::unexpected("card reader: cannot watch " + path() + ": " + std::strerror(errno));
    }
    return {};
}

void ReaderDevice::after_close() const {
    std::array<char, 4096> events{};
    // The descriptor is non-blocking, so the loop ends with a failed read once the queue is empty;
    // what the events say does not matter.
    while (::read(closings_.get(), events.data(), events.size()) > 0) {
    }
    std::visit([](const auto& terminal) { terminal.end_exclusive_use(); }, terminal_);
}

const std::string& ReaderDevice::path() const noexcept {
    if (const auto* pluggable = std::get_if<testing::PluggableCardTerminal>(&terminal_)) {
        return pluggable->path();
    }
    return std::get<testing::CardTerminal>(terminal_).device_path();
}

std::expected<void, std::string> ReaderDevice::present(const std::string& uid) const {
    return std::visit([&uid](const auto& terminal) { return terminal.present(uid); }, terminal_);
}

void ReaderDevice::unplug() {
    if (auto* pluggable = std::get_if<testing::PluggableCardTerminal>(&terminal_)) {
        pluggable->unplug();
    }
}

std::expected<void, std::string> ReaderDevice::plug_in() {
    if (auto* pluggable = std::get_if<testing::PluggableCardTerminal>(&terminal_)) {
        if (auto plugged = pluggable->plug_in(); !plugged) {
            return plugged;
        }
        // Only now does path() lead to the new line, so the watch cannot be set earlier.
        return watch_line();
    }
    return {};
}

}  // namespace plenko::sim
