/*
 * Keeps a symbolic link in step with a card terminal that comes and goes. Each plug_in() starts
 * with unplug(), so the old link is gone before create_symlink, which fails on a name that exists.
 * terminal_ is filled only after the link was made, so present() reports "unplugged" after a
 * failed plug_in().
 */
#include "testing/src/terminal/pluggable_card_terminal.hpp"

#include <system_error>
#include <utility>

namespace plenko::testing {

PluggableCardTerminal::PluggableCardTerminal(std::filesystem::path link_path)
    : link_(std::move(link_path)), path_(link_.string()) {}

std::expected<PluggableCardTerminal, std::string> PluggableCardTerminal::open(
    std::filesystem::path link_path) {
    PluggableCardTerminal reader(std::move(link_path));
    if (auto plugged = reader.plug_in(); !plugged) {
        return std::unexpected(plugged.error());
    }
    return reader;
}

// Emptying other.link_ keeps the destructor of the moved-from object from removing the link this
// one now owns. A moved-from optional stays engaged, hence the exchange with nullopt.
PluggableCardTerminal::PluggableCardTerminal(PluggableCardTerminal&& other) noexcept
    : link_(std::exchange(other.link_, {})),
      path_(std::move(other.path_)),
      terminal_(std::exchange(other.terminal_, std::nullopt)) {}

PluggableCardTerminal::~PluggableCardTerminal() {
    if (!link_.empty()) {
        unplug();
    }
}

std::expected<void, std::string> PluggableCardTerminal::present(const std::string& uid) const {
    if (!terminal_) {
        return std::unexpected(std::string("card reader: unplugged"));
    }
    return terminal_->present(uid);
}

void PluggableCardTerminal::end_exclusive_use() const noexcept {
    if (terminal_) {
        terminal_->end_exclusive_use();
    }
}

void PluggableCardTerminal::unplug() {
    terminal_.reset();
    // A link that is already missing is no error; one that cannot be removed makes the
    // create_symlink in plug_in() fail.
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
}

std::expected<void, std::string> PluggableCardTerminal::plug_in() {
    unplug();
    auto terminal = CardTerminal::open();
    if (!terminal) {
        return std::unexpected(terminal.error());
    }
    std::error_code error;
    std::filesystem::create_symlink(terminal->device_path(), link_, error);
    if (error) {
        return std::unexpected("card reader: cannot link " + path_ + ": " + error.message());
    }
    terminal_.emplace(std::move(*terminal));
    return {};
}

}  // namespace plenko::testing
