#pragma once

// Small text helpers shared by the board protocol, the card readers and the log, which all
// handle text from outside and must treat white space and encodings the same way.

#include <string>
#include <string_view>

namespace plenko {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Removes Unicode White_Space characters (U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends. Bytes that do
// not decode as UTF-8 count as non-space, so the function is safe on any input.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// The text as it may stand inside one log line: line feed, carriage return and tab become \n,
// \r and \t, every other control character (U+0000 to U+001F, U+007F to U+009F) becomes
// \u{hex}, and each byte that is not part of well-formed UTF-8 becomes \xNN (hex, lower
// case). Everything else stays as it is, the backslash included, so that ordinary texts and
// the debugging forms of errors, which escape their own backslashes, come out unchanged; a
// backslash that was in the text cannot always be told from one that starts an escape.
[[nodiscard]] std::string escape_for_log_line(std::string_view text);

}  // namespace plenko
