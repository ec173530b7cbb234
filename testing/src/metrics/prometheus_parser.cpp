/*
 * Reads metrics text line by line into families of samples and stops at the first fault, with its
 * line number and text. Comment lines may start a family and set its help or type; sample lines
 * are parsed, matched to a family and checked against the series seen so far. The helpers consume
 * their input from the front of a shared view, so each continues where the one before stopped. The
 * resulting document is then searched by linear scans.
 */
#include "testing/src/metrics/prometheus_parser.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace plenko::testing {

namespace {

bool is_name_start(char c, bool colon_allowed) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon_allowed && c == ':');
}

bool is_name_char(char c, bool colon_allowed) {
    return is_name_start(c, colon_allowed) || (c >= '0' && c <= '9');
}

// Takes a metric name (colons allowed) or a label name (not) from the front of `rest`.
std::string_view take_name(std::string_view& rest, bool colon_allowed) {
    // An empty result means that no name starts here, and `rest` is then left untouched, so
    // callers only need to test for empty.
    if (rest.empty() || !is_name_start(rest.front(), colon_allowed)) {
        return {};
    }
    std::size_t n = 1;
    while (n < rest.size() && is_name_char(rest[n], colon_allowed)) {
        ++n;
    }
    const auto name = rest.substr(0, n);
    rest.remove_prefix(n);
    return name;
}

void skip_blanks(std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
}

// Undoes the escapes of HELP texts (\\ and \n) or label values (also \"). Nothing on a
// dangling or unknown escape.
std::optional<std::string> unescape(std::string_view text, bool quotes_escaped) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; if there is none, the escape is dangling.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case '"':
                // In HELP texts a quote needs no escape, so \" is an unknown one there.
                if (!quotes_escaped) {
                    return std::nullopt;
                }
                out += '"';
                break;
            default: return std::nullopt;
        }
    }
    return out;
}

std::optional<double> parse_value(std::string_view text) {
    if (text == "+Inf") {
        return std::numeric_limits<double>::infinity();
    }
    if (text == "-Inf") {
        return -std::numeric_limits<double>::infinity();
    }
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text: "1.5x" parses as 1.5 but leaves `end` before the x,
    // so it is refused.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Holds the state of one document, which parse moves out at the end, so an instance serves for a
// single text.
class Parser {
public:
    std::expected<PromDocument, std::string> parse(std::string_view text) {
        // This check also guarantees that the search for a line feed below succeeds for each line,
        // which keeps `end + 1` within the text.
        if (!text.empty() && text.back() != '\n') {
            return std::unexpected("the last line does not end with a line feed");
        }
        std::size_t number = 0;
        while (!text.empty()) {
            ++number;
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            if (auto error = parse_line(line); !error.empty()) {
                return std::unexpected("line " + std::to_string(number) + ": " + error + ": " +
                                       std::string(line));
            }
        }
        return std::move(document_);
    }

private:
    // An empty text when the line is good; otherwise what is wrong.
    std::string parse_line(std::string_view line) {
        if (line.empty()) {
            return {};
        }
        if (line.front() == '#') {
            return parse_comment(line.substr(1));
        }
        return parse_sample(line);
    }

    std::string parse_comment(std::string_view rest) {
        skip_blanks(rest);
        const bool help = rest.starts_with("HELP ");
        const bool type = rest.starts_with("TYPE ");
        if (!help && !type) {
            return {};  // an ordinary comment
        }
        // Both keywords are five characters long with their space.
        rest.remove_prefix(5);
        skip_blanks(rest);
        const std::string name(take_name(rest, true));
        // The name must be followed by a blank or the end of the line; a leftover such as the "-b"
        // of "a-b" makes it invalid.
        if (name.empty() || (!rest.empty() && rest.front() != ' ' && rest.front() != '\t')) {
            return "bad metric name";
        }
        skip_blanks(rest);
        // HELP and TYPE both start the family if it is new, in either order. The pointer stays
        // good for this call because no further family is added in it.
        PromFamily* family = find_or_start(name);
        if (family == nullptr) {
            return "metric family appears in two separate groups";
        }
        if (help) {
            if (seen_help_.contains(name)) {
                return "second HELP";
            }
            seen_help_.insert(name);
            auto text = unescape(rest, false);
            if (!text) {
                return "bad escape in HELP";
            }
            family->help = std::move(*text);
            return {};
        }
        if (seen_type_.contains(name)) {
            return "second TYPE";
        }
        // Samples already stored were assigned while the family counted as untyped, and the type
        // decides how suffixed names are grouped, so it can't change afterwards.
        if (!family->samples.empty()) {
            return "TYPE after the family's samples";
        }
        static const std::set<std::string_view> kTypes = {"counter", "gauge", "histogram", "summary",
                                                          "untyped"};
        // The rest of the line must equal a type exactly; even a trailing blank makes it unknown.
        if (!kTypes.contains(rest)) {
            return "unknown type";
        }
        seen_type_.insert(name);
        family->type = std::string(rest);
        return {};
    }

    std::string parse_sample(std::string_view rest) {
        PromSample sample;
        sample.name = std::string(take_name(rest, true));
        if (sample.name.empty()) {
            return "bad metric name";
        }
        if (!rest.empty() && rest.front() == '{') {
            rest.remove_prefix(1);
            if (auto error = parse_labels(rest, sample.labels); !error.empty()) {
                return error;
            }
        }
        if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) {
            return "no value";
        }
        skip_blanks(rest);
        // Without a blank this is npos, and substr then takes the whole rest as the value.
        const std::size_t value_end = rest.find_first_of(" \t");
        const auto value = parse_value(rest.substr(0, value_end));
        if (!value) {
            return "bad value";
        }
        sample.value = *value;
        if (value_end != std::string_view::npos) {
            rest.remove_prefix(value_end);
            skip_blanks(rest);
            // The timestamp is checked as a whole number that reaches the end of the line, but it
            // isn't kept in the sample.
            std::int64_t timestamp = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), timestamp);
            if (error != std::errc() || end != rest.data() + rest.size()) {
                return "bad timestamp";
            }
        }
        PromFamily* family = find_or_start(family_name_of(sample.name));
        if (family == nullptr) {
            return "metric family appears in two separate groups";
        }
        // The key joins the name and the labels, set apart by control characters. The map iterates
        // in name order, so a{x="1",y="2"} and a{y="2",x="1"} give the same key and the second is
        // refused, whatever its value or timestamp.
        std::string series = sample.name;
        for (const auto& [label, value] : sample.labels) {
            series += "\x1f" + label + "\x1e" + value;
        }
        if (!series_.insert(series).second) {
            return "repeated series";
        }
        family->samples.push_back(std::move(sample));
        return {};
    }

    // Expects `rest` just after the opening brace and leaves it just after the closing one. Since
    // the brace is looked for at the start of each round, both {} and a comma before the brace are
    // accepted.
    static std::string parse_labels(std::string_view& rest, std::map<std::string, std::string>& labels) {
        for (;;) {
            skip_blanks(rest);
            if (!rest.empty() && rest.front() == '}') {
                rest.remove_prefix(1);
                return {};
            }
            const std::string name(take_name(rest, false));
            // Names with two leading underscores are reserved in Prometheus for internal use.
            if (name.empty() || name.starts_with("__")) {
                return "bad label name";
            }
            if (!rest.starts_with("=\"")) {
                return "label without =\"";
            }
            rest.remove_prefix(2);
            std::size_t end = 0;
            // A backslash is skipped together with the character after it, so an escaped quote
            // doesn't end the value: for a\"b" the index goes 0, 1, 3, 4 and stops at the last
            // quote. A backslash at the very end can carry the index past the size, hence the >=
            // below.
            while (end < rest.size() && rest[end] != '"') {
                end += rest[end] == '\\' ? 2 : 1;
            }
            if (end >= rest.size()) {
                return "unterminated label value";
            }
            auto value = unescape(rest.substr(0, end), true);
            if (!value) {
                return "bad escape in label value";
            }
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // name shows.
            if (!labels.emplace(name, std::move(*value)).second) {
                return "repeated label";
            }
            rest.remove_prefix(end + 1);
            skip_blanks(rest);
            if (!rest.empty() && rest.front() == ',') {
                rest.remove_prefix(1);
            } else if (rest.empty() || rest.front() != '}') {
                return "labels not separated by a comma";
            }
        }
    }

    // Histograms and summaries name their samples with suffixes of the family's name.
    std::string family_name_of(const std::string& sample_name) const {
        for (const std::string_view suffix : {"_bucket", "_sum", "_count"}) {
            if (sample_name.ends_with(suffix)) {
                const std::string base = sample_name.substr(0, sample_name.size() - suffix.size());
                // The suffix is cut only if the base is already known as a histogram or summary.
                // After "# TYPE a histogram", a_count belongs to a; without that line, it forms a
                // family of its own called a_count.
                const auto it = index_.find(base);
                if (it != index_.end()) {
                    const auto& type = document_.families[it->second].type;
                    if (type == "histogram" || type == "summary") {
                        return base;
                    }
                }
            }
        }
        return sample_name;
    }

    // The family called `name`, started now when new; nothing when it exists but another
    // family has been written since (each family is one contiguous group).
    PromFamily* find_or_start(const std::string& name) {
        if (const auto it = index_.find(name); it != index_.end()) {
            // Only the last family may still grow: with two families, index 1 passes (1 + 1 == 2)
            // and index 0 gives nothing. Adding a family may move the vector's elements, so the
            // pointer must not be kept across another call.
            return it->second + 1 == document_.families.size() ? &document_.families[it->second] : nullptr;
        }
        // The size before the push is the index the new family will get.
        index_.emplace(name, document_.families.size());
        document_.families.push_back(PromFamily{name, "untyped", "", {}});
        return &document_.families.back();
    }

    PromDocument document_;
    // Maps a family's name to its position in document_.families; positions stay valid as the
    // vector grows, unlike pointers.
    std::map<std::string, std::size_t> index_;
    // Separate sets are needed because the stored fields can't show whether a line was given: a
    // HELP may be empty, and "untyped" is both the default and a valid TYPE.
    std::set<std::string> seen_help_;
    std::set<std::string> seen_type_;
    std::set<std::string> series_;
};

}  // namespace

// The pointer refers into `families`, so it is good only while the document lives and that vector
// isn't changed.
const PromFamily* PromDocument::family(std::string_view name) const {
    for (const auto& family : families) {
        if (family.name == name) {
            return &family;
        }
    }
    return nullptr;
}

std::optional<double> PromDocument::value(std::string_view name,
                                          const std::map<std::string, std::string>& labels) const {
    for (const auto& family : families) {
        for (const auto& sample : family.samples) {
            // All families are searched by sample name, since a histogram's a_sum sits in family
            // a. The label sets must be equal, so a sample with an additional label doesn't match.
            if (sample.name == name && sample.labels == labels) {
                return sample.value;
            }
        }
    }
    return std::nullopt;
}

std::map<std::string, double> PromDocument::by_label(std::string_view name, const std::string& label) const {
    std::map<std::string, double> values;
    for (const auto& family : families) {
        for (const auto& sample : family.samples) {
            if (const auto value = sample.labels.find(label);
                sample.name == name && value != sample.labels.end()) {
                // If several samples share this label value and differ in other labels, the last
                // one in document order wins.
                values[value->second] = sample.value;
            }
        }
    }
    return values;
}

std::expected<PromDocument, std::string> parse_prometheus_text(std::string_view text) {
    return Parser().parse(text);
}

}  // namespace plenko::testing
