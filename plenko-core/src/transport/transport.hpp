#pragma once

// The byte link to the MDB interface board: a bidirectional stream whose read time-out can be
// changed at any moment. The board sits behind a serial line or a TCP connection; the device
// that frames lines on top does not need to know which.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "plenko-core/src/transport/io.hpp"

namespace plenko {

class Transport : public ByteSource {
public:
    // At least one byte and at most buffer.size(), 0 at end of stream, or an error; a time-out
    // is an error whose is_timeout() holds.
    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override = 0;
    // Some of the bytes, possibly fewer than given.
    [[nodiscard]] virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
    // Pushes out buffered output.
    [[nodiscard]] virtual IoResult<void> flush() = 0;
    // Nothing means the implementation's own default. A setting the platform refuses is
    // dropped and the previous time-out stays in force.
    virtual void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;
    // The descriptor that becomes readable when the link has input or has ended, so that a wait
    // can watch it next to others; nothing for a link that has none to offer.
    [[nodiscard]] virtual std::optional<int> native_handle() const noexcept { return std::nullopt; }

    // Writes every byte, repeating interrupted and partial writes. A write that accepts nothing
    // fails with "failed to write whole buffer".
    [[nodiscard]] IoResult<void> write_all(std::string_view bytes);
};

}  // namespace plenko
