#include "plenko-mdb/tests/soak/garbled_lines.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace plenko::soak {

namespace {

using namespace std::string_view_literals;

// Each of them is an unknown line, or one the daemon drops as garbled, in every phase.
constexpr std::array kJunk = {
    ""sv,
    "\r"sv,
    "c"sv,
    "c,"sv,
    "c,VEND,SUCC"sv,
    "c,STATUS,VEND,1.5x,12"sv,
    "c,STATUS,VEND,1.50"sv,
    "c,ERR,VEND 9"sv,
    "C,START,1.00"sv,
    "c,STATUS,IDLE"sv,
    "c,SALE,1.50,12"sv,
    "\xff\xfe c,VEND,SUCCESS"sv,
    "c,\0,\0"sv,
};

constexpr std::size_t kOverLong = 70'000;  // past the daemon's limit for one line

std::string random_text(std::mt19937& random) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789,.;: ";
    std::uniform_int_distribution<std::size_t> length(1, 40);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    // A leading '#' keeps it from ever reading as a line of the board's protocol.
    std::string text = "#";
    for (std::size_t count = length(random); count > 0; --count) {
        text += kAlphabet[pick(random)];
    }
    return text;
}

std::string random_bytes(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> length(1, 64);
    std::uniform_int_distribution<int> byte(0, 255);
    // A continuation byte first: never valid UTF-8.
    std::string bytes = "\x80";
    for (std::size_t count = length(random); count > 0; --count) {
        const char value = static_cast<char>(byte(random));
        bytes += value == '\n' ? ' ' : value;
    }
    return bytes;
}

}  // namespace

std::vector<std::string> garbled_lines(std::mt19937& random, Phase phase) {
    std::vector<std::string> lines;
    std::uniform_int_distribution<std::size_t> count(1, 4);
    std::uniform_int_distribution<std::size_t> kind(0, kJunk.size() + 2);
    for (std::size_t left = count(random); left > 0; --left) {
        const std::size_t chosen = kind(random);
        if (chosen < kJunk.size()) {
            lines.emplace_back(kJunk[chosen]);
        } else if (chosen == kJunk.size()) {
            lines.push_back(random_text(random));
        } else if (chosen == kJunk.size() + 1) {
            lines.push_back(random_bytes(random));
        } else if (phase != Phase::BeforeCard) {
            // Before the card it might still be on its way when funds are offered; its tail
            // would then be just another unknown line, but one that nothing here accounts for.
            lines.emplace_back(kOverLong, 'x');
        }
    }
    const std::string stale_selection = std::string("c,STATUS,VEND,") + kStalePrice + "," + kStaleItem;
    if (phase == Phase::BeforeCard) {
        lines.insert(lines.end(), {stale_selection, "c,ERR,VEND 5", "c,VEND,SUCCESS"});
        std::shuffle(lines.begin(), lines.end(), random);
    } else if (phase == Phase::AfterApproval) {
        lines.push_back(stale_selection);
        std::shuffle(lines.begin(), lines.end(), random);
    }
    return lines;
}

}  // namespace plenko::soak
