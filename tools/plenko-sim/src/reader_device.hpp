#pragma once

// The simulated serial card reader. The programs open path(): the reader's pseudo-terminal
// itself, or, for a scenario that unplugs the reader, a symbolic link that disappears while
// the reader is unplugged and then names a new pseudo-terminal (testing::PluggableCardTerminal).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "testing/src/terminal/card_terminal.hpp"
#include "testing/src/terminal/pluggable_card_terminal.hpp"

namespace plenko::sim {

class ReaderDevice {
public:
    // A reader at its pseudo-terminal's own path, or, with `link`, one behind a symbolic link
    // created there, which can be unplugged.
    [[nodiscard]] static std::expected<ReaderDevice, std::string> open(
        std::optional<std::filesystem::path> link = std::nullopt);

    // The path the programs open.
    [[nodiscard]] const std::string& path() const noexcept;

    // Writes "CARD:<uid>" as the reader does when a card is held to it; fails while unplugged.
    [[nodiscard]] std::expected<void, std::string> present(const std::string& uid) const;

    // Hangs the line up (a program reading it sees the end of the stream) and removes the link.
    // A reader without a link stays as it is.
    void unplug();
    // A new pseudo-terminal behind the link.
    [[nodiscard]] std::expected<void, std::string> plug_in();

private:
    using Terminal = std::variant<testing::CardTerminal, testing::PluggableCardTerminal>;

    explicit ReaderDevice(Terminal terminal) : terminal_(std::move(terminal)) {}

    Terminal terminal_;
};

}  // namespace plenko::sim
