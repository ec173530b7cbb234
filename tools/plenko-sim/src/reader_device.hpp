#pragma once

// The simulated serial card reader. The programs open path(): the reader's pseudo-terminal
// itself, or, for a scenario that unplugs the reader, a symbolic link that disappears while
// the reader is unplugged and then names a new pseudo-terminal (testing::PluggableCardTerminal).
//
// A program that opens a serial line for itself alone (TIOCEXCL) leaves a pseudo-terminal so
// after it ends, because the simulator keeps the line open, where a real tty forgets it at the
// last close; a program that systemd restarts would then be refused the reader (EBUSY) from its
// second start on. The reader watches its line for closings and lets the next program in.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "plenko-core/src/os/unique_fd.hpp"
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

    // Readable once a program has closed the line since the last after_close().
    [[nodiscard]] int closings_fd() const noexcept { return closings_.get(); }
    // Takes the news of closings and ends a departed program's exclusive use of the line.
    void after_close() const;

private:
    using Terminal = std::variant<testing::CardTerminal, testing::PluggableCardTerminal>;

    ReaderDevice(Terminal terminal, UniqueFd closings)
        : terminal_(std::move(terminal)), closings_(std::move(closings)) {}

    // Watches the line now behind path(); the watch of an earlier line is dropped.
    [[nodiscard]] std::expected<void, std::string> watch_line();

    Terminal terminal_;
    UniqueFd closings_;  // inotify
    int watch_ = -1;
};

}  // namespace plenko::sim
