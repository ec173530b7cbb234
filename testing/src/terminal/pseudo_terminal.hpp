#pragma once

// A pseudo-terminal pair for tests and the simulator: the program under test opens the device
// end by its path as a serial line (a board, a card reader), and the owner plays the other side
// on the master end. Both ends close on exec, so a child program never holds them by accident.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class PseudoTerminal {
public:
    enum class LineMode : std::uint8_t {
        // Raw from the start: bytes written before the program opens the device wait there
        // unchanged.
        Raw,
        // The system's cooked defaults, for tests of code that must set up the line itself.
        SystemDefault,
    };

    [[nodiscard]] static std::expected<PseudoTerminal, std::string> open(LineMode mode);

    // The path a program opens, for example /dev/pts/4.
    [[nodiscard]] const std::string& device_path() const noexcept { return device_path_; }
    [[nodiscard]] int master_fd() const noexcept { return master_.get(); }

    // Writes of the master end fail with "the line is full" instead of waiting for a reader.
    [[nodiscard]] std::expected<void, std::string> make_writes_non_blocking() const;

    // Writes all of `bytes` to the master end.
    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) const;
    // Reads from the master end until `count` bytes arrived or nothing came for `patience`.
    [[nodiscard]] std::string read(std::size_t count, std::chrono::milliseconds patience) const;

    // Holding the device end keeps the line's settings and keeps it from reading as hung up
    // between two programs; closing it leaves the device to the program under test alone.
    void close_device() noexcept { device_.reset(); }
    // A program that opened the device for itself alone (TIOCEXCL) leaves it so after its end
    // while the device end held here keeps the line open, and then only root could open it.
    // This lets the next program in, as a line closed by everyone would.
    void end_exclusive_use() const noexcept;
    // Hangs the line up: the program reads the end of the stream.
    void close_master() noexcept { master_.reset(); }

    // Hands the ends over to an owner that polls them itself.
    [[nodiscard]] UniqueFd take_master() noexcept { return std::move(master_); }
    [[nodiscard]] UniqueFd take_device() noexcept { return std::move(device_); }

private:
    PseudoTerminal(UniqueFd master, UniqueFd device, std::string device_path);

    UniqueFd master_;
    UniqueFd device_;
    std::string device_path_;
};

}  // namespace plenko::testing
