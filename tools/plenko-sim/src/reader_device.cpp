#include "tools/plenko-sim/src/reader_device.hpp"

#include <system_error>
#include <utility>

namespace plenko::sim {

namespace {

std::expected<void, std::string> link_to(const std::filesystem::path& link, const std::string& target) {
    std::error_code failure;
    std::filesystem::create_symlink(target, link, failure);
    if (failure) {
        return std::unexpected("card reader: cannot link " + link.string() + " to " + target + ": " +
                               failure.message());
    }
    return {};
}

}  // namespace

std::expected<ReaderDevice, std::string> ReaderDevice::open(std::optional<std::filesystem::path> link) {
    auto terminal = testing::CardTerminal::open();
    if (!terminal) {
        return std::unexpected(terminal.error());
    }
    if (link) {
        if (auto linked = link_to(*link, terminal->device_path()); !linked) {
            return std::unexpected(linked.error());
        }
    }
    return ReaderDevice(std::move(*terminal), std::move(link));
}

ReaderDevice::ReaderDevice(testing::CardTerminal terminal, std::optional<std::filesystem::path> link)
    : terminal_(std::move(terminal)),
      link_(std::move(link)),
      path_(link_ ? link_->string() : terminal_->device_path()) {}

ReaderDevice::ReaderDevice(ReaderDevice&& other) noexcept
    : terminal_(std::move(other.terminal_)),
      link_(std::exchange(other.link_, std::nullopt)),
      path_(std::move(other.path_)) {}

ReaderDevice::~ReaderDevice() {
    if (link_) {
        std::error_code ignored;
        std::filesystem::remove(*link_, ignored);
    }
}

std::string ReaderDevice::terminal_path() const {
    return terminal_ ? terminal_->device_path() : std::string();
}

std::expected<void, std::string> ReaderDevice::present(const std::string& uid) const {
    if (!terminal_) {
        return std::unexpected(std::string("card reader: unplugged, the card goes unseen"));
    }
    return terminal_->present(uid);
}

void ReaderDevice::unplug() {
    if (!link_) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(*link_, ignored);
    terminal_.reset();
}

std::expected<void, std::string> ReaderDevice::plug_in() {
    if (!link_ || terminal_) {
        return {};
    }
    auto terminal = testing::CardTerminal::open();
    if (!terminal) {
        return std::unexpected(terminal.error());
    }
    if (auto linked = link_to(*link_, terminal->device_path()); !linked) {
        return std::unexpected(linked.error());
    }
    terminal_.emplace(std::move(*terminal));
    return {};
}

}  // namespace plenko::sim
