#pragma once

// The simulated serial card reader, which a scenario may unplug and plug in again. The programs
// open path(): the reader's pseudo-terminal itself, or, for a reader that may be unplugged, a
// symbolic link to it that disappears while the reader is unplugged and then names a new
// pseudo-terminal, as a USB adapter behind a /dev/serial/by-id link does.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/src/terminal/card_terminal.hpp"

namespace plenko::sim {

class ReaderDevice {
public:
    // A reader at its pseudo-terminal's own path, or, with `link`, behind a symbolic link
    // created there.
    [[nodiscard]] static std::expected<ReaderDevice, std::string> open(
        std::optional<std::filesystem::path> link = std::nullopt);

    ReaderDevice(ReaderDevice&& other) noexcept;
    ReaderDevice& operator=(ReaderDevice&&) = delete;
    ReaderDevice(const ReaderDevice&) = delete;
    ReaderDevice& operator=(const ReaderDevice&) = delete;
    ~ReaderDevice();

    // The path the programs open.
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // The pseudo-terminal behind it now; empty while unplugged.
    [[nodiscard]] std::string terminal_path() const;
    [[nodiscard]] bool plugged_in() const noexcept { return terminal_.has_value(); }

    // Writes "CARD:<uid>" as the reader does when a card is held to it.
    [[nodiscard]] std::expected<void, std::string> present(const std::string& uid) const;

    // Hangs the line up (a program reading it sees the end of the stream) and removes the link.
    // A reader without a link stays as it is.
    void unplug();
    // A new pseudo-terminal behind the link.
    [[nodiscard]] std::expected<void, std::string> plug_in();

private:
    ReaderDevice(testing::CardTerminal terminal, std::optional<std::filesystem::path> link);

    std::optional<testing::CardTerminal> terminal_;
    std::optional<std::filesystem::path> link_;
    std::string path_;
};

}  // namespace plenko::sim
