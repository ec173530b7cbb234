#include "plenko-core/src/config/config_source_line.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace plenko::config_map {

namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

// Bytes [begin, end) of the source.
struct Range {
    std::size_t begin;
    std::size_t end;
};

std::size_t end_of_line(std::string_view s, std::size_t pos) {
    const std::size_t newline = s.find('\n', pos);
    return newline == kNowhere ? s.size() : newline;
}

// Just past the string that starts with the quote at `pos`. A string that never ends runs to the
// end of its line, a multi-line one to the end of the text (TOML 1.0.0, section "String").
std::size_t skip_string(std::string_view s, std::size_t pos) {
    const char quote = s[pos];
    const bool has_escapes = quote == '"';
    const std::string_view triple = quote == '"' ? R"(""")" : "'''";
    if (s.substr(pos).starts_with(triple)) {
        std::size_t i = pos + triple.size();
        while (i < s.size()) {
            if (has_escapes && s[i] == '\\') {
                i += 2;
                continue;
            }
            if (s.substr(i).starts_with(triple)) {
                i += triple.size();
                // Up to two quotes next to the closing delimiter still belong to the string.
                for (int extra = 0; extra < 2 && i < s.size() && s[i] == quote; ++extra) {
                    ++i;
                }
                return i;
            }
            ++i;
        }
        return s.size();
    }
    std::size_t i = pos + 1;
    while (i < s.size() && s[i] != '\n') {
        if (has_escapes && s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n') {
            i += 2;
            continue;
        }
        if (s[i] == quote) {
            return i + 1;
        }
        ++i;
    }
    return std::min(i, s.size());
}

// Just past the string or comment that starts at `pos`; nothing when none starts there.
std::optional<std::size_t> past_string_or_comment(std::string_view s, std::size_t pos) {
    switch (s[pos]) {
        case '"':
        case '\'': return skip_string(s, pos);
        case '#': return end_of_line(s, pos);
        default: return std::nullopt;
    }
}

// Just past the array or inline table that opens at `pos`; the end of the text when it never
// closes. Brackets inside strings and comments do not count.
std::size_t skip_brackets(std::string_view s, std::size_t pos) {
    std::size_t depth = 0;
    std::size_t i = pos;
    while (i < s.size()) {
        if (const auto past = past_string_or_comment(s, i)) {
            i = *past;
            continue;
        }
        const char c = s[i];
        if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// The value that follows the "=" at `equals`, as far as it reaches. The value may start on a
// later line in a broken file; a bare word runs to the end of its line.
Range value_after(std::string_view s, std::size_t equals) {
    std::size_t begin = equals + 1;
    while (begin < s.size() &&
           (s[begin] == ' ' || s[begin] == '\t' || s[begin] == '\r' || s[begin] == '\n')) {
        ++begin;
    }
    if (begin == s.size()) {
        return {begin, begin};
    }
    switch (s[begin]) {
        case '"':
        case '\'': return {begin, skip_string(s, begin)};
        case '[':
        case '{': return {begin, skip_brackets(s, begin)};
        default: return {begin, end_of_line(s, begin)};
    }
}

// Every value given to a key that names `device_token` (also as part of a dotted key or inside
// an inline table). The scan follows strings and comments the way a TOML reader does, so that a
// value spanning several lines is found whole; it does not need the file to be valid.
std::vector<Range> secret_values(std::string_view s) {
    std::vector<Range> values;
    std::size_t key_start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (const auto past = past_string_or_comment(s, i)) {
            i = *past;
            continue;
        }
        const char c = s[i];
        if (c == '\n' || c == '{' || c == ',') {
            key_start = i + 1;
        } else if (c == '=') {
            if (s.substr(key_start, i - key_start).find(kSecretKey) != kNowhere) {
                const Range value = value_after(s, i);
                values.push_back(value);
                key_start = i = value.end;
                continue;
            }
            key_start = i + 1;
        }
        ++i;
    }
    return values;
}

// On a line that names the key, whatever follows its "=" is hidden, whether or not the scan
// above made sense of the file.
std::vector<Range> assignments_on_line(std::string_view s, Range line) {
    const std::string_view text = s.substr(line.begin, line.end - line.begin);
    const std::size_t name = text.find(kSecretKey);
    if (name == kNowhere) {
        return {};
    }
    const std::size_t equals = text.find('=', name + kSecretKey.size());
    if (equals == kNowhere) {
        return {};
    }
    std::size_t begin = equals + 1;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    if (begin == text.size()) {
        return {};
    }
    return {{line.begin + begin, line.end}};
}

// Bytes in the UTF-8 sequence that starts with `lead`; 1 for a byte that cannot start one.
std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xf0 && byte <= 0xf7) {
        return 4;
    }
    if (byte >= 0xe0) {
        return byte <= 0xef ? 3 : 1;
    }
    if (byte >= 0xc0) {
        return 2;
    }
    return 1;
}

std::size_t characters_in(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text[i])) {
        ++count;
    }
    return count;
}

// The line's bytes [begin, end) without its line break (and a carriage return before it).
Range line_range(std::string_view s, std::uint32_t line_number) {
    std::size_t begin = 0;
    for (std::uint32_t line = 1; line < line_number; ++line) {
        const std::size_t newline = s.find('\n', begin);
        if (newline == kNowhere) {
            return {s.size(), s.size()};
        }
        begin = newline + 1;
    }
    std::size_t end = end_of_line(s, begin);
    if (end > begin && s[end - 1] == '\r') {
        --end;
    }
    return {begin, end};
}

}  // namespace

QuotedLine quote_source_line(std::string_view source, std::uint32_t line_number, std::uint32_t column) {
    const Range line = line_range(source, line_number);

    // The hidden parts of this line, in order and without overlaps.
    std::vector<Range> hidden = assignments_on_line(source, line);
    for (const Range& value : secret_values(source)) {
        const Range part{std::max(value.begin, line.begin), std::min(value.end, line.end)};
        if (part.begin < part.end) {
            hidden.push_back(part);
        }
    }
    std::sort(hidden.begin(), hidden.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (const Range& part : hidden) {
        if (!merged.empty() && part.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, part.end);
        } else {
            merged.push_back(part);
        }
    }

    // The byte the column points at; columns past the end of the line carry over.
    std::size_t target = line.begin;
    std::size_t past_end = 0;
    for (std::uint32_t c = 1; c < column; ++c) {
        if (target < line.end) {
            target = std::min(target + sequence_length(source[target]), line.end);
        } else {
            ++past_end;
        }
    }

    QuotedLine quoted;
    std::size_t caret_byte = kNowhere;
    std::size_t at = line.begin;
    for (const Range& part : merged) {
        if (caret_byte == kNowhere && target < part.end) {
            caret_byte = quoted.text.size() + (target < part.begin ? target - at : part.begin - at);
        }
        quoted.text.append(source.substr(at, part.begin - at));
        quoted.text.append(kHiddenValue);
        at = part.end;
    }
    if (caret_byte == kNowhere) {
        caret_byte = quoted.text.size() + (target - at);
    }
    quoted.text.append(source.substr(at, line.end - at));
    quoted.caret = static_cast<std::uint32_t>(
        characters_in(std::string_view(quoted.text).substr(0, caret_byte)) + past_end + 1);
    return quoted;
}

}  // namespace plenko::config_map
