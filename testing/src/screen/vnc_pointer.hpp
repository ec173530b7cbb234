#pragma once

// Taps on a program's window the way a customer's finger would, for tests of a Qt program run
// on Qt's VNC platform (QT_QPA_PLATFORM=vnc:size=1024x600:port=<port>), which needs no display:
// a minimal RFB client (RFC 6143) without authentication that sends pointer events and reads
// single pixels, so that a test can wait until a button has been drawn before it taps it. A
// tap lands wherever the screen's layout puts things at that moment; waiting for the drawn
// button is what makes it land on the button.

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class VncPointer {
public:
    // A loopback port that was free a moment ago, for the program's VNC server to listen on.
    [[nodiscard]] static std::expected<int, std::string> free_port();

    // Connects to the server on 127.0.0.1:`port`, retrying until it listens or `timeout` has
    // passed, and completes the handshake.
    [[nodiscard]] static std::expected<VncPointer, std::string> connect(int port,
                                                                        std::chrono::milliseconds timeout);

    // Presses the left button at (x, y) in screen pixels and releases it there.
    [[nodiscard]] std::expected<void, std::string> tap(int x, int y);

    // One pixel's expected colour, as 0xRRGGBB.
    struct Shade {
        int x;
        int y;
        std::uint32_t rgb;
    };
    // Waits until the screen shows every one of `shades` in the same picture (so that two
    // points never match on two different screens); an error after `timeout`.
    [[nodiscard]] std::expected<void, std::string> wait_for(std::initializer_list<Shade> shades,
                                                            std::chrono::milliseconds timeout);

    // The whole screen as 0xRRGGBB, row by row, all from the same picture.
    [[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> picture() {
        return rectangle(0, 0, width_, height_);
    }

    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }

private:
    explicit VncPointer(UniqueFd socket) : socket_(std::move(socket)) {}

    [[nodiscard]] std::expected<void, std::string> handshake();
    // The pixels of one rectangle as 0xRRGGBB, row by row, all from the same picture.
    [[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> rectangle(int left, int top,
                                                                                   int width, int height);
    [[nodiscard]] std::expected<void, std::string> send(const std::string& bytes);
    [[nodiscard]] std::expected<std::string, std::string> receive(std::size_t length);

    UniqueFd socket_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace plenko::testing
