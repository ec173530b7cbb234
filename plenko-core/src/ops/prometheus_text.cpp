/*
 * Appends metric families and samples to one string in the order of the calls. family() remembers
 * its name, and the sample() overloads format their number and pass it to sample_text(), which
 * writes that name, the labels and the value as one line.
 */
#include "plenko-core/src/ops/prometheus_text.hpp"

#include <cmath>

namespace plenko {

namespace {

// HELP texts escape backslashes and line feeds; label values also double quotes.
enum class Quotes : std::uint8_t { Kept, Escaped };

void append_escaped(std::string& out, std::string_view text, Quotes quotes) {
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            // A raw line feed would end the line in the middle of the text.
            case '\n': out += "\\n"; break;
            case '"': out += quotes == Quotes::Escaped ? "\\\"" : "\""; break;
            default: out += c; break;
        }
    }
}

}  // namespace

PrometheusText& PrometheusText::family(std::string_view name, Type type, std::string_view help) {
    family_.assign(name);
    text_.append("# HELP ").append(name).append(1, ' ');
    append_escaped(text_, help, Quotes::Kept);
    text_.append("\n# TYPE ").append(name).append(type == Type::Counter ? " counter\n" : " gauge\n");
    return *this;
}

PrometheusText& PrometheusText::sample(double value, std::initializer_list<MetricLabel> labels) {
    // std::to_chars would write "nan" and "inf", while the format spells them NaN, +Inf and -Inf.
    if (std::isnan(value)) {
        return sample_text("NaN", labels);
    }
    if (std::isinf(value)) {
        return sample_text(value > 0 ? "+Inf" : "-Inf", labels);
    }
    // The shortest form that reads back as the same double takes at most 24 characters, so the
    // conversion cannot run out of room.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return sample_text(std::string_view(digits, static_cast<std::size_t>(end - digits)), labels);
}

PrometheusText& PrometheusText::sample_text(std::string_view value,
                                            std::initializer_list<MetricLabel> labels) {
    text_.append(family_);
    if (labels.size() > 0) {
        // Opens the braces before the first label and turns into a comma after it: {a="1",b="2"}.
        char separator = '{';
        for (const auto& label : labels) {
            text_.append(1, separator).append(label.name).append("=\"");
            append_escaped(text_, label.value, Quotes::Escaped);
            text_.append(1, '"');
            separator = ',';
        }
        text_.append(1, '}');
    }
    text_.append(1, ' ').append(value).append(1, '\n');
    return *this;
}

}  // namespace plenko
