#pragma once

// The receiving end of a local datagram socket bound to a path, as the journal and the
// service manager's notification socket are. Messages too large for one datagram may arrive
// as a passed file descriptor (a sealed memfd, as libsystemd sends them); the receiver reads
// such a file and returns its content like any other message.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class DatagramReceiver {
public:
    // Binds a new socket at `path`, which must not exist yet. The text of a failure names it.
    [[nodiscard]] static std::expected<DatagramReceiver, std::string> bind(std::filesystem::path path);

    DatagramReceiver(DatagramReceiver&&) noexcept = default;
    DatagramReceiver& operator=(DatagramReceiver&&) noexcept = default;
    ~DatagramReceiver();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] int fd() const noexcept { return socket_.get(); }

    // The next message, waiting at most `timeout`; nothing when none arrived in time.
    [[nodiscard]] std::optional<std::string> receive(std::chrono::milliseconds timeout);
    // Every message already queued, without waiting. Senders on this machine have queued a
    // datagram by the time their send returns, so this sees everything sent before the call.
    [[nodiscard]] std::vector<std::string> drain();

private:
    DatagramReceiver(UniqueFd socket, std::filesystem::path path)
        : socket_(std::move(socket)), path_(std::move(path)) {}

    UniqueFd socket_;
    std::filesystem::path path_;
};

}  // namespace plenko::testing
