#include "testing/src/sockets/datagram_receiver.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plenko::testing {

namespace {

std::string os_error(std::string_view step, int error_number) {
    return std::string(step) + ": " + std::strerror(error_number);
}

std::string read_whole_file(int fd) {
    std::string content;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

// Receives one queued datagram without waiting; nothing when none is queued.
std::optional<std::string> receive_queued(int socket) {
    // The size first, so that a datagram of any size arrives whole.
    char probe = 0;
    ssize_t size = ::recv(socket, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR) {
        size = ::recv(socket, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    }
    if (size < 0) {
        return std::nullopt;
    }
    std::string message(static_cast<std::size_t>(size), '\0');
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR) {
        got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    }
    if (got < 0) {
        return std::nullopt;
    }
    message.resize(static_cast<std::size_t>(got));
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
            const UniqueFd file(passed);
            if (i == 0) {
                message = read_whole_file(file.get());
            }
        }
    }
    return message;
}

}  // namespace

std::expected<DatagramReceiver, std::string> DatagramReceiver::bind(std::filesystem::path path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return std::unexpected("socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return std::unexpected(os_error("socket", errno));
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(os_error("bind " + text, errno));
    }
    return DatagramReceiver(std::move(socket), std::move(path));
}

DatagramReceiver::~DatagramReceiver() {
    if (socket_.valid()) {
        ::unlink(path_.c_str());
    }
}

std::optional<std::string> DatagramReceiver::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto message = receive_queued(socket_.get())) {
            return message;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{socket_.get(), POLLIN, 0};
        (void)::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

std::vector<std::string> DatagramReceiver::drain() {
    std::vector<std::string> messages;
    while (auto message = receive_queued(socket_.get())) {
        messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace plenko::testing
