#include "testing/src/screen/vnc_pointer.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace plenko::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Message types of RFC 6143, section 7.5 (client to server) and 7.6 (server to client).
constexpr char kSetPixelFormat = 0;
constexpr char kSetEncodings = 2;
constexpr char kFramebufferUpdateRequest = 3;
constexpr char kPointerEvent = 5;
constexpr unsigned char kFramebufferUpdate = 0;
constexpr std::int32_t kRawEncoding = 0;
constexpr std::uint32_t kSecurityNone = 1;

// How long one answer of the server may take.
constexpr std::chrono::seconds kAnswerTime{10};

std::string os_error(std::string_view step) {
    return std::string(step) + ": " + std::strerror(errno);
}

void put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

std::uint32_t big_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (const char byte : bytes) {
        value = (value << 8) | static_cast<unsigned char>(byte);
    }
    return value;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

std::expected<int, std::string> VncPointer::free_port() {
    const UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!probe.valid() || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(os_error("find a free port"));
    }
    return ntohs(address.sin_port);
}

std::expected<VncPointer, std::string> VncPointer::connect(int port, std::chrono::milliseconds timeout) {
    const auto give_up = Clock::now() + timeout;
    for (;;) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            return std::unexpected(os_error("socket"));
        }
        const sockaddr_in address = loopback(port);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            VncPointer pointer(std::move(socket));
            if (auto done = pointer.handshake(); !done) {
                return std::unexpected(done.error());
            }
            return pointer;
        }
        if (errno != ECONNREFUSED || Clock::now() >= give_up) {
            return std::unexpected(os_error("connect to the VNC server on port " + std::to_string(port)));
        }
        // The program has not opened its server yet; it does so while it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// RFC 6143, section 7.1 to 7.3. Qt's server speaks version 3.3, where the server alone picks
// the security type; 3.7 and later offer a list and confirm the choice.
std::expected<void, std::string> VncPointer::handshake() {
    auto version = receive(12);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (!version->starts_with("RFB 003.")) {
        return std::unexpected("not a VNC server: " + *version);
    }
    const bool old_protocol = *version < "RFB 003.007\n";
    if (auto sent = send(old_protocol ? "RFB 003.003\n" : "RFB 003.008\n"); !sent) {
        return sent;
    }
    if (old_protocol) {
        auto security = receive(4);
        if (!security) {
            return std::unexpected(security.error());
        }
        if (big_endian(*security) != kSecurityNone) {
            return std::unexpected("the VNC server wants authentication");
        }
    } else {
        auto count = receive(1);
        auto types = count ? receive(static_cast<unsigned char>((*count)[0])) : count;
        if (!types) {
            return std::unexpected(types.error());
        }
        if (types->find(static_cast<char>(kSecurityNone)) == std::string::npos) {
            return std::unexpected("the VNC server wants authentication");
        }
        auto result = send(std::string(1, static_cast<char>(kSecurityNone)));
        auto confirmed = result ? receive(4) : std::unexpected(result.error());
        if (!confirmed || big_endian(*confirmed) != 0) {
            return std::unexpected("the VNC server refused the connection");
        }
    }
    // ClientInit (shared), then ServerInit: size, pixel format, name.
    if (auto sent = send(std::string(1, '\1')); !sent) {
        return sent;
    }
    auto init = receive(24);
    if (!init) {
        return std::unexpected(init.error());
    }
    width_ = static_cast<int>(big_endian(init->substr(0, 2)));
    height_ = static_cast<int>(big_endian(init->substr(2, 2)));
    if (auto name = receive(big_endian(init->substr(20, 4))); !name) {
        return std::unexpected(name.error());
    }
    // Pixels as 32-bit little-endian 0x00RRGGBB, whatever the server's own format.
    std::string format{kSetPixelFormat, 0, 0, 0};
    format += std::string{32, 24, 0, 1};  // bits per pixel, depth, little-endian, true colour
    put16(format, 255);
    put16(format, 255);
    put16(format, 255);
    format += std::string{16, 8, 0, 0, 0, 0};  // shifts, padding
    // Raw pixels only; Qt's server sends no picture at all before it knows the encodings.
    const std::string encodings{kSetEncodings, 0, 0, 1, 0, 0, 0, 0};
    return send(format + encodings);
}

std::expected<void, std::string> VncPointer::tap(int x, int y) {
    std::string events;
    for (const int buttons : {0, 1, 0}) {  // move there, press, release
        events += kPointerEvent;
        events += static_cast<char>(buttons);
        put16(events, static_cast<unsigned>(x));
        put16(events, static_cast<unsigned>(y));
    }
    return send(events);
}

std::expected<std::vector<std::uint32_t>, std::string> VncPointer::rectangle(int left, int top, int width,
                                                                             int height) {
    std::string request{kFramebufferUpdateRequest, 0};  // the whole rectangle, not only changes
    put16(request, static_cast<unsigned>(left));
    put16(request, static_cast<unsigned>(top));
    put16(request, static_cast<unsigned>(width));
    put16(request, static_cast<unsigned>(height));
    if (auto sent = send(request); !sent) {
        return std::unexpected(sent.error());
    }
    auto header = receive(4);
    if (!header) {
        return std::unexpected(header.error());
    }
    if (static_cast<unsigned char>((*header)[0]) != kFramebufferUpdate) {
        return std::unexpected("unexpected message from the VNC server: " + std::to_string((*header)[0]));
    }
    // One update is one picture; the server may cut it into pieces and send more than was asked.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::uint32_t pieces = big_endian(header->substr(2, 2)); pieces > 0; --pieces) {
        auto piece = receive(12);
        if (!piece) {
            return std::unexpected(piece.error());
        }
        const auto x0 = static_cast<int>(big_endian(piece->substr(0, 2)));
        const auto y0 = static_cast<int>(big_endian(piece->substr(2, 2)));
        const auto w = static_cast<int>(big_endian(piece->substr(4, 2)));
        const auto h = static_cast<int>(big_endian(piece->substr(6, 2)));
        if (static_cast<std::int32_t>(big_endian(piece->substr(8, 4))) != kRawEncoding) {
            return std::unexpected("the VNC server sent an encoding other than raw");
        }
        auto raw = receive(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        if (!raw) {
            return std::unexpected(raw.error());
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x, bytes += 4) {
                if (x >= left && x < left + width && y >= top && y < top + height) {
                    pixels[static_cast<std::size_t>((y - top) * width + (x - left))] =
                        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                        static_cast<std::uint32_t>(bytes[2]) << 16;
                }
            }
        }
    }
    return pixels;
}

std::expected<void, std::string> VncPointer::wait_for(std::initializer_list<Shade> shades,
                                                      std::chrono::milliseconds timeout) {
    int left = width_;
    int top = height_;
    int right = 0;
    int bottom = 0;
    for (const Shade& shade : shades) {
        left = std::min(left, shade.x);
        top = std::min(top, shade.y);
        right = std::max(right, shade.x + 1);
        bottom = std::max(bottom, shade.y + 1);
    }
    const auto give_up = Clock::now() + timeout;
    for (;;) {
        auto pixels = rectangle(left, top, right - left, bottom - top);
        if (!pixels) {
            return std::unexpected(pixels.error());
        }
        std::string wrong;
        for (const Shade& shade : shades) {
            const std::uint32_t seen =
                (*pixels)[static_cast<std::size_t>((shade.y - top) * (right - left) + (shade.x - left))];
            if (seen != shade.rgb) {
                char text[64];
                std::snprintf(text, sizeof text, " (%d, %d) is #%06x, not #%06x;", shade.x, shade.y, seen,
                              shade.rgb);
                wrong += text;
            }
        }
        if (wrong.empty()) {
            return {};
        }
        if (Clock::now() >= give_up) {
            return std::unexpected("the screen never showed the expected picture:" + wrong);
        }
        // The next frame has not been drawn yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::expected<void, std::string> VncPointer::send(const std::string& bytes) {
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const ssize_t sent = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return std::unexpected(os_error("send to the VNC server"));
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::expected<std::string, std::string> VncPointer::receive(std::size_t length) {
    std::string bytes;
    bytes.reserve(length);
    const auto give_up = Clock::now() + kAnswerTime;
    while (bytes.size() < length) {
        pollfd ready{socket_.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled == 0) {
            return std::unexpected("the VNC server did not answer in time");
        }
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        char buffer[4096];
        const ssize_t got =
            polled < 0 ? -1
                       : ::recv(socket_.get(), buffer, std::min(sizeof buffer, length - bytes.size()), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::unexpected(got == 0 ? std::string("the VNC server closed the connection")
                                            : os_error("receive from the VNC server"));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace plenko::testing
