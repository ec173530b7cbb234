#pragma once

// Writing metrics in the Prometheus text exposition format (version 0.0.4), which
// node_exporter's textfile collector reads: per family a HELP and a TYPE line, then one line
// per sample, name{label="value",...} value.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plenko {

struct MetricLabel {
    std::string_view name;   // [a-zA-Z_][a-zA-Z0-9_]*, not starting with "__"
    std::string_view value;  // any UTF-8 text; escaped as the format requires
};

class PrometheusText {
public:
    enum class Type : std::uint8_t { Counter, Gauge };

    // Starts a family: its HELP and TYPE lines. The name is snake_case with its unit as the
    // suffix ("_seconds", "_total" for counters); the samples that follow carry it.
    PrometheusText& family(std::string_view name, Type type, std::string_view help);

    // One sample of the family started last.
    template <std::integral Number>
    requires(!std::same_as<Number, bool>)
        PrometheusText& sample(Number value, std::initializer_list<MetricLabel> labels = {}) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return sample_text(std::string_view(digits, static_cast<std::size_t>(end - digits)), labels);
    }
    PrometheusText& sample(double value, std::initializer_list<MetricLabel> labels = {});

    // One sample per variant of Enum, counts[i] labelled `label`="name_of(Enum(i))". Every
    // variant is written, zeros included, so that a rate over a variant that has not occurred
    // yet is zero rather than missing.
    template <class Enum, std::size_t N, class NameOf>
    PrometheusText& samples_per_variant(std::string_view label, const std::array<std::uint64_t, N>& counts,
                                        NameOf name_of) {
        for (std::size_t i = 0; i < N; ++i) {
            sample(counts[i], {{label, name_of(static_cast<Enum>(i))}});
        }
        return *this;
    }

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] std::string take() && noexcept { return std::move(text_); }

private:
    PrometheusText& sample_text(std::string_view value, std::initializer_list<MetricLabel> labels);

    std::string text_;
    std::string family_;
};

}  // namespace plenko
