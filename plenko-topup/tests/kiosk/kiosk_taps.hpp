#pragma once

// The customer's taps on the kiosk's window through Qt's VNC platform, for the program tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "testing/src/screen/vnc_pointer.hpp"

namespace plenko::test {

// Where the amount screen puts things on the 1024 x 600 window, and their colours: a point on
// the "Aufladen" button of the balance page and one on the first tile (5,00 €) of the next.
struct Point {
    int x;
    int y;
};
inline constexpr Point kTopUpButton{360, 324};
inline constexpr Point kFirstTile{60, 120};
inline constexpr std::uint32_t kButtonColour = 0x3b82f6;
inline constexpr std::uint32_t kBackground = 0x0f172a;

// The customer on the amount screen: "Aufladen", then the first tile. Each tap waits until its
// button has been drawn.
inline void choose_first_tile(testing::VncPointer& screen) {
    using namespace std::chrono_literals;
    // The balance page: its button drawn, the tiles not yet.
    auto drawn = screen.wait_for(
        {{kTopUpButton.x, kTopUpButton.y, kButtonColour}, {kFirstTile.x, kFirstTile.y, kBackground}}, 20s);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    auto tapped = screen.tap(kTopUpButton.x, kTopUpButton.y);
    ASSERT_TRUE(tapped.has_value()) << tapped.error();
    drawn = screen.wait_for({{kFirstTile.x, kFirstTile.y, kButtonColour}}, 5s);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    tapped = screen.tap(kFirstTile.x, kFirstTile.y);
    ASSERT_TRUE(tapped.has_value()) << tapped.error();
}

}  // namespace plenko::test
