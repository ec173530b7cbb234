#pragma once

// The board link over a TCP connection.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/transport/transport.hpp"

namespace plenko {

// Why `addr` is not a host:port that connect() accepts, or nothing; nothing is looked up.
[[nodiscard]] std::optional<std::string> socket_address_problem(std::string_view addr);

// How long a connect may take and what may cut it short. The system's own limit is about two
// minutes of SYN retries to an address that never answers, which neither a stop nor the
// watchdog would sit out.
struct ConnectLimits {
    static constexpr std::chrono::milliseconds kTimeout{5000};

    // For the whole connect, every resolved address included (the name look-up is not).
    std::chrono::milliseconds timeout = kTimeout;
    // A descriptor that becomes readable when the caller no longer wants the connection (the
    // stop signals'); -1 for none.
    int stop_fd = -1;
};

// The text of a connect that `ConnectLimits::stop_fd` cut short.
inline constexpr std::string_view kConnectStopped = "connect abandoned: a stop was requested";

class TcpTransport final : public Transport {
public:
    // How long one send may wait for room in the socket's buffer, when the board has stopped
    // reading, before it fails as timed out.
    static constexpr std::chrono::milliseconds kSendTimeout{5000};

    // `addr` is host:port, the host a name, an IPv4 address or an IPv6 address in brackets
    // ("[::1]:5000"). Tries the resolved addresses in order until one connects, within `limits`.
    // No read time-out is set; sends time out after kSendTimeout. The error is
    // PlenkoError::Transport describing the last failure ("Connection timed out (os error 110)"
    // once the time is up), kConnectStopped, the failed look-up or the bad address.
    [[nodiscard]] static Result<TcpTransport> connect(std::string_view addr, ConnectLimits limits = {});

    // A time-out is the operating-system error EAGAIN; 0 bytes mean the peer closed.
    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override;
    // Never raises SIGPIPE: a connection the peer has closed fails with EPIPE instead. A send
    // that found no room for the send time-out fails as timed out ("send timed out").
    [[nodiscard]] IoResult<std::size_t> write(std::string_view bytes) override;
    // Nothing to do: every write goes straight to the socket.
    [[nodiscard]] IoResult<void> flush() override;
    // Nothing means no limit. A zero duration is refused (the socket would take it as no limit).
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override;
    [[nodiscard]] std::optional<int> native_handle() const noexcept override { return socket_.get(); }
    // Replaces kSendTimeout; a zero or negative duration is refused.
    void set_send_timeout(std::chrono::milliseconds timeout);

private:
    explicit TcpTransport(UniqueFd socket) : socket_(std::move(socket)) {}

    UniqueFd socket_;
};

}  // namespace plenko
