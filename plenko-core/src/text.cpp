/*
 * Decodes UTF-8 one sequence at a time and builds validation, trimming and log escaping on that
 * single decoder, so the three agree on which bytes are well-formed. They differ in what a bad
 * sequence does: validation fails, trimming stops at it, and escaping writes one byte in hex and
 * goes on behind it. No state is kept between calls.
 */
#include "plenko-core/src/text.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace plenko {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the sequence that starts at `pos`; nothing when it is not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // The byte is read without a bounds check, so `pos` must be below `s.size()`; the loops that
    // call this test it first.
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. Bytes C0 80 give cp 0, which is below min
    // 0x80, and are refused as overlong.
    char32_t min = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, cp = lead & 0x1f, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, cp = lead & 0x0f, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(pos + i);
        if ((next & 0xc0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives
        // U+00E9.
        cp = (cp << 6) | (next & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return std::nullopt;
    }
    return Decoded{cp, length};
}

bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

bool is_continuation(char c) noexcept {
    return (static_cast<std::uint8_t>(c) & 0xc0) == 0x80;
}

bool is_control(char32_t cp) noexcept {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// `value` in lower-case hexadecimal, at least two digits for a byte.
void append_hex(std::string& out, unsigned value, std::size_t min_digits) {
    // Eight digits hold any 32-bit value; to_chars writes no terminator, hence the explicit count
    // below.
    char digits[8];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    out.append(count < min_digits ? min_digits - count : 0, '0');
    out.append(digits, count);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto decoded = decode_at(bytes, pos);
        if (!decoded) {
            return false;
        }
        pos += decoded->length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point)) {
            break;
        }
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(text[start])) {
            --start;
        }
        const auto decoded = decode_at(text, start);
        // The decoded character must end exactly at `end`. In bytes 61 20 80 the step back lands
        // on the space, whose length of 1 stops short of the stray 80, so nothing is trimmed.
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string escape_for_log_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = decode_at(text, pos);
        if (!decoded) {
            out += "\\x";
            append_hex(out, static_cast<std::uint8_t>(text[pos]), 2);
            // Only one byte is skipped, so a good character right behind a broken lead byte
            // survives: C3 41 becomes \xc3A.
            ++pos;
            continue;
        }
        switch (decoded->code_point) {
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            default:
                if (is_control(decoded->code_point)) {
                    out += "\\u{";
                    append_hex(out, static_cast<unsigned>(decoded->code_point), 1);
                    out += '}';
                } else {
                    out.append(text.substr(pos, decoded->length));
                }
        }
        pos += decoded->length;
    }
    return out;
}

}  // namespace plenko
