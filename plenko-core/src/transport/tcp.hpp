#pragma once

// The board link over a TCP connection.

#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/transport/transport.hpp"

namespace plenko {

// Why `addr` is not a host:port that connect() accepts, or nothing; nothing is looked up.
[[nodiscard]] std::optional<std::string> socket_address_problem(std::string_view addr);

class TcpTransport final : public Transport {
public:
    // `addr` is host:port, the host a name, an IPv4 address or an IPv6 address in brackets
    // ("[::1]:5000"). Tries every resolved address in order with the system's own connect
    // time-out and changes no socket option: no read time-out is set. The error is
    // PlenkoError::Transport describing the last failure, the failed look-up or the bad address.
    [[nodiscard]] static Result<TcpTransport> connect(std::string_view addr);

    // A time-out is the operating-system error EAGAIN; 0 bytes mean the peer closed.
    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override;
    // Never raises SIGPIPE: a connection the peer has closed fails with EPIPE instead.
    [[nodiscard]] IoResult<std::size_t> write(std::string_view bytes) override;
    // Nothing to do: every write goes straight to the socket.
    [[nodiscard]] IoResult<void> flush() override;
    // Nothing means no limit. A zero duration is refused (the socket would take it as no limit).
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override;
    [[nodiscard]] std::optional<int> native_handle() const noexcept override { return socket_.get(); }

private:
    explicit TcpTransport(UniqueFd socket) : socket_(std::move(socket)) {}

    UniqueFd socket_;
};

}  // namespace plenko
