// The Proxmark3 client's output is outside our control. The first byte picks the parser;
// each must accept any text and hand back only what its contract allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plenko-core/src/card/proxmark3_reader.hpp"
#include "plenko-core/src/text.hpp"

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_whole_hex_bytes(std::string_view digits) {
    for (const char c : digits) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return digits.size() % 2 == 0;
}

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void check_strip_ansi(std::string_view text) {
    const std::string cleaned = plenko::strip_ansi(text);
    check(cleaned.find('\x1b') == std::string::npos);
    check(cleaned.size() <= text.size());
    check(plenko::strip_ansi(cleaned) == cleaned);
    // Sequences end at an ASCII letter, so removing them never splits a character.
    if (plenko::is_valid_utf8(text)) {
        check(plenko::is_valid_utf8(cleaned));
    }
}

void check_collect_hex_bytes(std::string_view text) {
    const std::string digits = plenko::collect_hex_bytes(text);
    check(is_whole_hex_bytes(digits));
    check(digits.size() <= text.size());
}

void check_parse_uid(std::string_view text) {
    if (const auto uid = plenko::parse_uid(text)) {
        check(uid->size() >= 4 && is_whole_hex_bytes(*uid));
    }
}

// What the reader does with a successful run: clean, upper-case, search.
void check_reader_chain(std::string_view text) {
    std::string cleaned = plenko::strip_ansi(text);
    for (char& c : cleaned) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (const auto uid = plenko::parse_uid(cleaned)) {
        check(uid->size() >= 4 && is_whole_hex_bytes(*uid));
        for (const char c : *uid) {
            check(!(c >= 'a' && c <= 'f'));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: check_strip_ansi(text); break;
        case 1: check_collect_hex_bytes(text); break;
        case 2: check_parse_uid(text); break;
        default: check_reader_chain(text); break;
    }
    return 0;
}
