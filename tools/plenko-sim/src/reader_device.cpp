#include "tools/plenko-sim/src/reader_device.hpp"

#include <utility>

namespace plenko::sim {

std::expected<ReaderDevice, std::string> ReaderDevice::open(std::optional<std::filesystem::path> link) {
    if (link) {
        auto pluggable = testing::PluggableCardTerminal::open(std::move(*link));
        if (!pluggable) {
            return std::unexpected(pluggable.error());
        }
        return ReaderDevice(std::move(*pluggable));
    }
    auto fixed = testing::CardTerminal::open();
    if (!fixed) {
        return std::unexpected(fixed.error());
    }
    return ReaderDevice(std::move(*fixed));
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
        return pluggable->plug_in();
    }
    return {};
}

}  // namespace plenko::sim
