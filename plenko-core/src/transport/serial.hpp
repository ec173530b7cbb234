#pragma once

// The board link over a serial line.

#include <cstdint>
#include <string>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/transport/serial_port.hpp"
#include "plenko-core/src/transport/transport.hpp"

namespace plenko {

class SerialTransport final : public Transport {
public:
    // 8N1 at `baud`, no flow control, exclusive access, DTR left as it is, a read time-out of
    // 500 ms. The error is PlenkoError::Transport with the port's description, no prefix.
    [[nodiscard]] static Result<SerialTransport> open(const std::string& path, std::uint32_t baud);

    // A time-out is IoError::Kind::TimedOut; 0 bytes mean the line was hung up.
    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override;
    [[nodiscard]] IoResult<std::size_t> write(std::string_view bytes) override;
    // Waits until everything written has been transmitted.
    [[nodiscard]] IoResult<void> flush() override;
    // Nothing means 500 ms: a serial read never waits without limit.
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override;
    [[nodiscard]] std::optional<int> native_handle() const noexcept override { return port_.native_handle(); }
    // How long a write may wait for room in the output buffer (5 s unless set), before it fails
    // as timed out.
    void set_send_timeout(std::chrono::milliseconds timeout) noexcept { port_.set_write_timeout(timeout); }

private:
    explicit SerialTransport(SerialPort port) : port_(std::move(port)) {}

    SerialPort port_;
};

}  // namespace plenko
