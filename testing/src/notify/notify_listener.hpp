#pragma once

// A stand-in for the service manager's notification socket: point NOTIFY_SOCKET at
// path() and read what sd_notify sent, one message ("READY=1", "STATUS=...") per datagram.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/src/sockets/datagram_receiver.hpp"

namespace plenko::testing {

class NotifyListener {
public:
    [[nodiscard]] static std::expected<NotifyListener, std::string> bind(std::filesystem::path path) {
        auto socket = DatagramReceiver::bind(std::move(path));
        if (!socket) {
            return std::unexpected(socket.error());
        }
        return NotifyListener(std::move(*socket));
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return socket_.path(); }

    // The next message, waiting at most `timeout`.
    [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds timeout) {
        return socket_.receive(timeout);
    }
    // Every message sent so far and not yet read, without waiting.
    [[nodiscard]] std::vector<std::string> drain() { return socket_.drain(); }

private:
    explicit NotifyListener(DatagramReceiver socket) : socket_(std::move(socket)) {}

    DatagramReceiver socket_;
};

}  // namespace plenko::testing
