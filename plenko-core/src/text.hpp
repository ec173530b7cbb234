#pragma once

// Small text helpers shared by the board protocol and the card readers, which both receive
// lines from devices and must treat white space and encodings the same way.

#include <string_view>

namespace plenko {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Removes Unicode White_Space characters (U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends. Bytes that do
// not decode as UTF-8 count as non-space, so the function is safe on any input.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace plenko
