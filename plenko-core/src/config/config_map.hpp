#pragma once

// A small layer that maps a parsed TOML document onto plain records: required keys, keys with
// defaults, integers checked against the target type's range, and one-of variant tables.
// Every failure becomes PlenkoError::Config with the position and the offending source line,
// so an operator can find the mistake in the file. Keys nobody asks for are simply ignored.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko::config_map {

class Mapper;

// The name of one variant of a variant table, and whether it carries a table of settings (a
// variant without settings is written as a plain string, kind = "mock").
struct VariantName {
    std::string_view name;
    bool has_settings;
};

// The variant a document chose: its name and, for a variant with settings, the settings table.
struct ChosenVariant {
    std::string_view name;
    const toml::table* settings = nullptr;
};

// One variant of a table that maps onto the record T: a variant without settings stands for a
// fixed value, a variant with settings is mapped by a function of its settings table.
template <class T>
class VariantChoice {
public:
    using MapSettings = Result<T> (*)(const Mapper& mapper, const toml::table& settings);

    VariantChoice(std::string_view name, T value) : name_{name, false}, value_(std::move(value)) {}
    VariantChoice(std::string_view name, MapSettings map_settings)
        : name_{name, true}, map_settings_(map_settings) {}

    [[nodiscard]] const VariantName& name() const noexcept { return name_; }

    // `settings` is the variant's settings table when it has settings, and unused otherwise.
    [[nodiscard]] Result<T> map(const Mapper& mapper, const toml::table* settings) const {
        if (map_settings_ != nullptr) {
            return map_settings_(mapper, *settings);
        }
        return *value_;
    }

private:
    VariantName name_;
    std::optional<T> value_;
    MapSettings map_settings_ = nullptr;
};

// The values a key really accepts, when a check after the mapping narrows the integer type's
// range (a scale factor of 1 to 100, cents that fit the window). The mapping itself still
// rejects only what the type cannot hold, so that the narrower check keeps its own message;
// this range is what an out-of-type error tells the operator to write instead.
struct AcceptedRange {
    std::uint64_t min;
    std::uint64_t max;
};

class Mapper {
public:
    // `source` must outlive the mapper: error messages quote lines from it.
    explicit Mapper(std::string_view source) : source_(source) {}

    // Parses the whole text; a syntax error carries the parser's description and position.
    [[nodiscard]] Result<toml::table> parse() const;

    [[nodiscard]] Result<const toml::table*> table(const toml::table& parent, std::string_view key) const;
    [[nodiscard]] Result<std::string> string(const toml::table& parent, std::string_view key) const;
    [[nodiscard]] Result<std::string> string_or(const toml::table& parent, std::string_view key,
                                                std::string fallback) const;
    // Integer errors name the key and the accepted range: `accepted` when given, otherwise the
    // whole range of the type.
    [[nodiscard]] Result<std::uint32_t> u32(const toml::table& parent, std::string_view key,
                                            std::optional<AcceptedRange> accepted = std::nullopt) const;
    [[nodiscard]] Result<std::uint64_t> u64(const toml::table& parent, std::string_view key,
                                            std::optional<AcceptedRange> accepted = std::nullopt) const;
    [[nodiscard]] Result<std::uint64_t> u64_or(const toml::table& parent, std::string_view key,
                                               std::uint64_t fallback) const;
    [[nodiscard]] Result<std::vector<std::uint64_t>> u64_array(
        const toml::table& parent, std::string_view key,
        std::optional<AcceptedRange> accepted = std::nullopt) const;

    // A required key naming exactly one of `choices`: either a string (variants without
    // settings) or a table with a single key whose value is the variant's settings table. The
    // chosen variant is found by its name and mapped onto T.
    template <class T>
    [[nodiscard]] Result<T> variant(const toml::table& parent, std::string_view key,
                                    std::initializer_list<VariantChoice<T>> choices) const;

    // A Config error whose text shows where in the file the problem lies.
    [[nodiscard]] PlenkoError error_at(const toml::source_region& where, std::string_view description) const;

private:
    [[nodiscard]] Result<const toml::node*> required(const toml::table& parent, std::string_view key) const;
    // `subject` says where the value sits, for example "for `baud`" or "in `amount_steps`".
    [[nodiscard]] Result<std::uint64_t> unsigned_value(const toml::node& node, std::string_view subject,
                                                       std::uint64_t type_max,
                                                       std::optional<AcceptedRange> accepted) const;
    // Which of `names` the key holds, checked against the form its choice requires.
    [[nodiscard]] Result<ChosenVariant> choose(const toml::table& parent, std::string_view key,
                                               std::span<const VariantName> names) const;

    std::string_view source_;
};

template <class T>
Result<T> Mapper::variant(const toml::table& parent, std::string_view key,
                          std::initializer_list<VariantChoice<T>> choices) const {
    std::vector<VariantName> names;
    names.reserve(choices.size());
    for (const VariantChoice<T>& choice : choices) {
        names.push_back(choice.name());
    }
    PLENKO_TRY(chosen, choose(parent, key, names));
    for (const VariantChoice<T>& choice : choices) {
        if (choice.name().name == chosen.name) {
            return choice.map(*this, chosen.settings);
        }
    }
    // choose() only ever returns one of the names it was given.
    std::unreachable();
}

// The tables both programs read, mapped from the document's root in the same way for both:
// `ostrum` with its two keys, `card_reader` with its `kind` variant and the Proxmark3 defaults.
[[nodiscard]] Result<OstrumConfig> map_ostrum(const Mapper& mapper, const toml::table& root);
[[nodiscard]] Result<CardReaderConfig> map_card_reader(const Mapper& mapper, const toml::table& root);
// The optional `metrics` table; its absence maps to no metrics file.
[[nodiscard]] Result<MetricsConfig> map_metrics(const Mapper& mapper, const toml::table& root);

}  // namespace plenko::config_map
