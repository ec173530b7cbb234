#pragma once

// A serial card reader played on a pseudo-terminal, for the daemon's and the kiosk's tests, the
// benchmarks and the simulator: the program opens device_path() as its reader's serial line, and
// present() writes the line a reader sends when a card is held to it.
//
// The line is raw from the start, so a card presented before the program opens the device waits
// in the terminal unchanged and is read by the first poll. The device end stays open here too,
// so that the line keeps its settings when a program closes it and another one opens it.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "testing/src/terminal/pseudo_terminal.hpp"

namespace plenko::testing {

class CardTerminal {
public:
    [[nodiscard]] static std::expected<CardTerminal, std::string> open();

    // The device path a program opens, for example /dev/pts/4.
    [[nodiscard]] const std::string& device_path() const noexcept { return line_.device_path(); }

    // Writes "CARD:<uid>" and a line feed. A line that no program reads fills up; that is
    // reported instead of waiting.
    [[nodiscard]] std::expected<void, std::string> present(const std::string& uid) const;

    // Presents the card again and again, as a customer does whose card was not picked up,
    // until `read(wait)` says it was read (waiting up to `wait` for that), or `patience` runs
    // out. The programs drop a card shown while they serve someone else, so a test whose
    // customer comes during another's visit holds the card until it counts.
    [[nodiscard]] std::expected<void, std::string> hold_until(
        const std::string& uid, const std::function<bool(std::chrono::milliseconds wait)>& read,
        std::chrono::milliseconds patience) const;

    // For a program started again on the same reader: see PseudoTerminal::end_exclusive_use.
    void end_exclusive_use() const noexcept { line_.end_exclusive_use(); }

private:
    explicit CardTerminal(PseudoTerminal line);

    PseudoTerminal line_;
};

}  // namespace plenko::testing
