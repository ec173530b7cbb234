#pragma once

// A strict reader of the Prometheus text exposition format (version 0.0.4), for tests of
// what the programs write for node_exporter's textfile collector. It rejects what the
// collector would reject: malformed names, labels or values, a TYPE after its samples or
// given twice, repeated series, and a last line without its line feed.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::testing {

struct PromSample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

struct PromFamily {
    std::string name;
    std::string type;  // "counter", "gauge", ...; "untyped" without a TYPE line
    std::string help;  // unescaped
    std::vector<PromSample> samples;
};

struct PromDocument {
    std::vector<PromFamily> families;

    [[nodiscard]] const PromFamily* family(std::string_view name) const;
    // The value of the sample with exactly these labels; nothing when there is none.
    [[nodiscard]] std::optional<double> value(std::string_view name,
                                              const std::map<std::string, std::string>& labels = {}) const;
    // The samples of `name` by their value of `label`: a whole family's table in one
    // comparison, so that a label value too many or missing shows.
    [[nodiscard]] std::map<std::string, double> by_label(std::string_view name,
                                                         const std::string& label) const;
};

[[nodiscard]] std::expected<PromDocument, std::string> parse_prometheus_text(std::string_view text);

}  // namespace plenko::testing
