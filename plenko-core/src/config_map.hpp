#pragma once

// A small layer that maps a parsed TOML document onto plain records: required keys, keys with
// defaults, integers checked against the target type's range, and one-of variant tables.
// Every failure becomes PlenkoError::Config with the position and the offending source line,
// so an operator can find the mistake in the file. Keys nobody asks for are simply ignored.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config_common.hpp"
#include "error.hpp"

// Inside a function returning Result<...>: evaluates `expr` (a Result), returns its error early
// when it failed, and otherwise binds its value to a new variable `var`.
#define PLENKO_CONFIG_TRY(var, expr)                  \
    auto var##_result = (expr);                       \
    if (!var##_result) {                              \
        return std::unexpected(var##_result.error()); \
    }                                                 \
    auto var = std::move(*var##_result)

namespace plenko::config_map {

// One choice of a variant table: its name, and whether it carries a table of settings (a
// variant without settings is written as a plain string, kind = "mock").
struct VariantChoice {
    std::string_view name;
    bool has_settings;
};

// The chosen variant: its index in the list of choices and, for a variant with settings,
// the settings table.
struct ChosenVariant {
    std::size_t index = 0;
    const toml::table* settings = nullptr;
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
    // settings) or a table with a single key whose value is the variant's settings table.
    [[nodiscard]] Result<ChosenVariant> variant(const toml::table& parent, std::string_view key,
                                                std::initializer_list<VariantChoice> choices) const;

    // A Config error whose text shows where in the file the problem lies.
    [[nodiscard]] PlenkoError error_at(const toml::source_region& where, std::string_view description) const;

private:
    [[nodiscard]] Result<const toml::node*> required(const toml::table& parent, std::string_view key) const;
    // `subject` says where the value sits, for example "for `baud`" or "in `amount_steps`".
    [[nodiscard]] Result<std::uint64_t> unsigned_value(const toml::node& node, std::string_view subject,
                                                       std::uint64_t type_max,
                                                       std::optional<AcceptedRange> accepted) const;

    std::string_view source_;
};

// The tables both programs read, mapped from the document's root in the same way for both:
// `ostrum` with its two keys, `card_reader` with its `kind` variant and the Proxmark3 defaults.
[[nodiscard]] Result<OstrumConfig> map_ostrum(const Mapper& mapper, const toml::table& root);
[[nodiscard]] Result<CardReaderConfig> map_card_reader(const Mapper& mapper, const toml::table& root);

}  // namespace plenko::config_map
