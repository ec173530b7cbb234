#pragma once

// The simulated serial card reader: a pseudo-terminal whose device end the program opens as
// its card reader, and on whose other end the simulator writes "CARD:<uid>" lines.

#include <expected>
#include <string>

#include "plenko-core/src/unique_fd.hpp"

namespace plenko::sim {

class CardTerminal {
public:
    // Opens a raw pseudo-terminal. The simulator keeps the device end open too, so that the line
    // stays usable when a program closes it and another one opens it.
    [[nodiscard]] static std::expected<CardTerminal, std::string> open();

    // The device path a program opens, for example /dev/pts/4.
    [[nodiscard]] const std::string& device_path() const noexcept { return device_path_; }

    // Writes the reader line for a card held at the reader. The bytes wait in the terminal
    // until the program reads them.
    [[nodiscard]] std::expected<void, std::string> present(const std::string& uid) const;

private:
    CardTerminal(UniqueFd master, UniqueFd device, std::string device_path);

    UniqueFd master_;
    UniqueFd device_;
    std::string device_path_;
};

}  // namespace plenko::sim
