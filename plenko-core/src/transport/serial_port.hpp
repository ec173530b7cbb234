#pragma once

// Our serial-port layer on POSIX termios, shared by the board link and the serial card
// reader: raw 8N1, no flow control, DTR left as it is, exclusive access even for root
// (TIOCEXCL plus a non-blocking exclusive flock), and read and write time-outs enforced with poll.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/transport/io.hpp"

namespace plenko {

class SerialPort {
public:
    static constexpr std::chrono::milliseconds kDefaultReadTimeout{500};
    static constexpr std::chrono::milliseconds kDefaultWriteTimeout{5000};

    // Opens `path` at `baud` (standard rates through the speed constants, any other rate through
    // the Linux arbitrary-rate interface). The error is PlenkoError::Transport with the
    // operating system's description and no prefix.
    [[nodiscard]] static Result<SerialPort> open(const std::string& path, std::uint32_t baud);

    // Waits at most the read time-out for data: IoError::Kind::TimedOut when none came,
    // 0 at end of file (a hung-up line), else the number of bytes read.
    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer);
    // As read, but waits at most `patience` instead of the read time-out.
    [[nodiscard]] IoResult<std::size_t> read_within(std::span<char> buffer,
                                                    std::chrono::milliseconds patience);
    // Some of the bytes; waits at most the write time-out for room in the output buffer, then
    // fails as timed out ("send timed out").
    [[nodiscard]] IoResult<std::size_t> write(std::string_view bytes);
    // Waits until everything written has been transmitted.
    [[nodiscard]] IoResult<void> flush();
    // Nothing means the default of 500 ms.
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) noexcept;
    // Replaces the default of 5 s; a zero or negative duration is refused.
    void set_write_timeout(std::chrono::milliseconds timeout) noexcept;

    [[nodiscard]] int native_handle() const noexcept { return fd_.get(); }

private:
    explicit SerialPort(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    [[nodiscard]] IoResult<std::size_t> read_before(std::span<char> buffer,
                                                    std::chrono::steady_clock::time_point deadline);

    UniqueFd fd_;
    std::chrono::milliseconds read_timeout_ = kDefaultReadTimeout;
    std::chrono::milliseconds write_timeout_ = kDefaultWriteTimeout;
};

}  // namespace plenko
