#pragma once

// How a configuration error quotes the line it points at. The file holds the device's secret
// token, and error messages end up in the journal, so the value of every `device_token` key is
// hidden wherever it reaches into a quoted line, also in a broken file that did not parse.

#include <cstdint>
#include <string>
#include <string_view>

namespace plenko::config_map {

// The key whose value is never shown.
inline constexpr std::string_view kSecretKey = "device_token";
// What stands in a quoted line where the value of a secret key was.
inline constexpr std::string_view kHiddenValue = "<redacted>";

struct QuotedLine {
    std::string text;         // the line without its line break, secret values hidden
    std::uint32_t caret = 1;  // the column of `text` (1-based, in characters) to point at
};

// Line `line` (1-based) of `source`, for a message that points at column `column` (1-based, in
// characters, as the TOML reader counts them) of that line. Hidden: on a line that names
// `device_token`, everything after the first "=" that follows the name; on any line, the part
// that lies inside the value of a `device_token` key (a multi-line string, an array or an inline
// table spanning several lines, or a value that never ends). When the column lies in a hidden
// part the caret points at its placeholder. A line past the end of the text is empty.
[[nodiscard]] QuotedLine quote_source_line(std::string_view source, std::uint32_t line, std::uint32_t column);

}  // namespace plenko::config_map
