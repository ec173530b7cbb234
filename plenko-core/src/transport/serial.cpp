/*
 * Adapts a SerialPort to the Transport interface: the port is opened first and moved in, and later
 * calls are handed to it unchanged.
 */
#include "plenko-core/src/transport/serial.hpp"

#include <utility>

#include "plenko-core/src/try.hpp"

namespace plenko {

Result<SerialTransport> SerialTransport::open(const std::string& path, std::uint32_t baud) {
    PLENKO_TRY(port, SerialPort::open(path, baud));
    return SerialTransport(std::move(port));
}

IoResult<std::size_t> SerialTransport::read(std::span<char> buffer) {
    return port_.read(buffer);
}

IoResult<std::size_t> SerialTransport::write(std::string_view bytes) {
    return port_.write(bytes);
}

IoResult<void> SerialTransport::flush() {
    return port_.flush();
}

// An empty time-out is passed on as it is; the port puts in its default and clamps the result.
void SerialTransport::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    port_.set_read_timeout(timeout);
}

}  // namespace plenko
