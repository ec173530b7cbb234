#pragma once

// A serial card reader that can be unplugged and plugged in again, as a USB reader behind a
// /dev/serial/by-id link is: the program opens path(), a symbolic link to the pseudo-terminal
// of the reader plugged in now. unplug() hangs that terminal up and removes the link, so the
// program reads the end of the line; plug_in() makes a new terminal and points the link at it.
//
//     auto reader = must(PluggableCardTerminal::open(dir.file("card-reader")));
//     ... configure the program's serial reader with reader.path() ...
//     reader.unplug();
//     must(reader.plug_in());
//     must(reader.present("04A1B2C3"));

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/src/terminal/card_terminal.hpp"

namespace plenko::testing {

class PluggableCardTerminal {
public:
    // Plugs a first reader in behind a link at `link_path`, whose folder must exist.
    [[nodiscard]] static std::expected<PluggableCardTerminal, std::string> open(
        std::filesystem::path link_path);

    PluggableCardTerminal(PluggableCardTerminal&& other) noexcept;
    PluggableCardTerminal& operator=(PluggableCardTerminal&&) = delete;
    PluggableCardTerminal(const PluggableCardTerminal&) = delete;
    PluggableCardTerminal& operator=(const PluggableCardTerminal&) = delete;
    // Removes the link.
    ~PluggableCardTerminal();

    // The path a program opens: the link, whichever reader is plugged in.
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

    // As CardTerminal::present; fails while no reader is plugged in.
    [[nodiscard]] std::expected<void, std::string> present(const std::string& uid) const;

    // For a program started again on the same reader: see PseudoTerminal::end_exclusive_use.
    void end_exclusive_use() const noexcept;

    void unplug();
    // A new reader behind the same path; a reader still plugged in is unplugged first.
    [[nodiscard]] std::expected<void, std::string> plug_in();

private:
    explicit PluggableCardTerminal(std::filesystem::path link_path);

    std::filesystem::path link_;  // empty once moved from
    std::string path_;
    std::optional<CardTerminal> terminal_;
};

}  // namespace plenko::testing
