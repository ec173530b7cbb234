#pragma once

// The small I/O error value that byte links and serial ports return, so that callers can
// tell a time-out from a real failure without seeing errno themselves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace plenko {

struct IoError {
    enum class Kind : std::uint8_t { TimedOut, WouldBlock, Interrupted, Other };

    Kind kind = Kind::Other;
    int os_errno = 0;  // 0 when the error did not come from the operating system
    std::string text;  // the description, for example "Connection reset by peer (os error 104)"

    // Classifies errno: EAGAIN/EWOULDBLOCK as WouldBlock, ETIMEDOUT as TimedOut, EINTR as
    // Interrupted, everything else as Other; the text is strerror plus the number.
    [[nodiscard]] static IoError from_errno(int error_number);
    [[nodiscard]] static IoError timed_out();              // "timed out", no errno
    [[nodiscard]] static IoError other(std::string text);  // no errno

    [[nodiscard]] bool is_timeout() const noexcept {
        return kind == Kind::TimedOut || kind == Kind::WouldBlock;
    }

    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// A readable byte stream: one read returns at least one byte, 0 at end of stream, or an
// error (a time-out among them).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual IoResult<std::size_t> read(std::span<char> buffer) = 0;
    // Waits at most `patience` for data, however long the source's own read time-out:
    // IoError::Kind::TimedOut when none came. A source that cannot wait for less than its own
    // time-out says TimedOut at once, so that a caller draining it simply stops.
    [[nodiscard]] virtual IoResult<std::size_t> read_within(std::span<char> buffer,
                                                            std::chrono::milliseconds patience) {
        static_cast<void>(buffer);
        static_cast<void>(patience);
        return std::unexpected(IoError::timed_out());
    }
};

}  // namespace plenko
