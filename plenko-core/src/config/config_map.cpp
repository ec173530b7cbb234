/*
 * Reads typed values out of parsed TOML and turns every mismatch into a message that points at the
 * place in the source. A getter first fetches the node with required, then checks its type and,
 * for numbers, its range; the _or forms step in only when the key is absent. Errors go through
 * error_at, which quotes the source line under the position. Node and table pointers handed out
 * here point into the parsed table, so that table must outlive them.
 */
#include "plenko-core/src/config/config_map.hpp"

#include <limits>
#include <sstream>

#include "plenko-core/src/config/config_source_line.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko::config_map {

namespace {

// How a value shows up in "invalid type" messages.
std::string describe(const toml::node& node) {
    std::ostringstream out;
    switch (node.type()) {
        case toml::node_type::string: out << "string " << quote_debug(node.as_string()->get()); break;
        case toml::node_type::integer: out << "integer `" << node.as_integer()->get() << '`'; break;
        case toml::node_type::floating_point:
            out << "floating point `" << node.as_floating_point()->get() << '`';
            break;
        case toml::node_type::boolean:
            out << "boolean `" << (node.as_boolean()->get() ? "true" : "false") << '`';
            break;
        case toml::node_type::table: out << "table"; break;
        case toml::node_type::array: out << "array"; break;
        case toml::node_type::date: out << "date"; break;
        case toml::node_type::time: out << "time"; break;
        case toml::node_type::date_time: out << "date-time"; break;
        case toml::node_type::none: out << "nothing"; break;
    }
    return out.str();
}

std::string for_key(std::string_view key) {
    return "for `" + std::string(key) + "`";
}

// The device token is a secret: a message names the type of a wrong value, never the value.
std::string describe_value_of(std::string_view key, const toml::node& node) {
    if (key != kSecretKey) {
        return describe(node);
    }
    std::ostringstream out;
    // Streams only the name of the node's type, such as "integer", so the value itself never
    // enters the description.
    out << node.type();
    return out.str();
}

std::string choice_list(std::span<const VariantName> choices) {
    std::string out;
    std::size_t i = 0;
    for (const auto& choice : choices) {
        if (i > 0) {
            // Two choices read "`a` or `b`", three read "`a`, `b`, or `c`", and a single one
            // stands alone.
            out += (i + 1 == choices.size()) ? (choices.size() == 2 ? " or " : ", or ") : ", ";
        }
        out += '`';
        out += choice.name;
        out += '`';
        ++i;
    }
    return out;
}

}  // namespace

PlenkoError Mapper::error_at(const toml::source_region& where, std::string_view description) const {
    // TOML positions count from 1, and 0 means the node has none; such an error is shown at the
    // start of the text.
    const std::uint32_t line = where.begin.line == 0 ? 1 : where.begin.line;
    const std::uint32_t column = where.begin.column == 0 ? 1 : where.begin.column;
    const std::string number = std::to_string(line);
    const std::string gutter(number.size(), ' ');

    std::string text = "line " + number + ", column " + std::to_string(column) + ": ";
    text += description;
    text += '\n';
    text += gutter + " |\n";
    const QuotedLine quoted = quote_source_line(source_, line, column);
    text += number + " | ";
    text += quoted.text;
    text += '\n';
    // The caret position counts from 1 within the quoted text, not the source line, so 1 puts the
    // mark under the first quoted character. It must not be 0, or the subtraction would go below
    // zero.
    text += gutter + " | " + std::string(quoted.caret - 1, ' ') + "^";
    return PlenkoError::config(std::move(text));
}

// The library reports a syntax error by throwing; it is caught here so that callers see it as a
// Result, in the same form as the mapping errors.
Result<toml::table> Mapper::parse() const {
    try {
        return toml::parse(source_);
    } catch (const toml::parse_error& error) {
        return std::unexpected(error_at(error.source(), error.description()));
    }
}

Result<const toml::node*> Mapper::required(const toml::table& parent, std::string_view key) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) {
        // A missing key has no position of its own, so the error points at the table that should
        // hold it.
        return std::unexpected(error_at(parent.source(), "missing field `" + std::string(key) + "`"));
    }
    return node;
}

Result<const toml::table*> Mapper::table(const toml::table& parent, std::string_view key) const {
    PLENKO_TRY(node, required(parent, key));
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        return std::unexpected(error_at(node->source(), "invalid type: " + describe(*node) +
                                                            ", expected table `" + std::string(key) + "`"));
    }
    return table;
}

Result<std::string> Mapper::string(const toml::table& parent, std::string_view key) const {
    PLENKO_TRY(node, required(parent, key));
    const auto* value = node->as_string();
    if (value == nullptr) {
        // Uses the description that knows about the secret key, since this getter also reads the
        // device token.
        return std::unexpected(error_at(node->source(), "invalid type: " + describe_value_of(key, *node) +
                                                            ", expected a string for `" + std::string(key) +
                                                            "`"));
    }
    return value->get();
}

Result<std::string> Mapper::string_or(const toml::table& parent, std::string_view key,
                                      std::string fallback) const {
    // The fallback covers only an absent key; a key with a value of the wrong type is still an
    // error.
    if (!parent.contains(key)) {
        return fallback;
    }
    return string(parent, key);
}

// Shared by the number getters. The subject says where the value stands, such as "for `baud`". The
// accepted range only shapes the message and is not enforced: with type_max 4294967295 and
// accepted 1 to 100, -1 fails with "expected an integer from 1 to 100", but 200 is returned, so
// the caller has to check the narrower range.
Result<std::uint64_t> Mapper::unsigned_value(const toml::node& node, std::string_view subject,
                                             std::uint64_t type_max,
                                             std::optional<AcceptedRange> accepted) const {
    const auto* integer = node.as_integer();
    if (integer == nullptr) {
        return std::unexpected(error_at(node.source(), "invalid type: " + describe(node) + " " +
                                                           std::string(subject) +
                                                           ", expected an unsigned integer"));
    }
    const std::int64_t value = integer->get();
    // The sign is tested first because the cast would turn a negative number into a huge positive
    // one. TOML integers are signed 64-bit here, so with the 64-bit maximum only the sign can
    // fail.
    if (value < 0 || static_cast<std::uint64_t>(value) > type_max) {
        const AcceptedRange range = accepted.value_or(AcceptedRange{0, type_max});
        return std::unexpected(
            error_at(node.source(), "invalid value: " + describe(node) + " " + std::string(subject) +
                                        ", expected an integer from " + std::to_string(range.min) + " to " +
                                        std::to_string(range.max)));
    }
    return static_cast<std::uint64_t>(value);
}

Result<std::uint32_t> Mapper::u32(const toml::table& parent, std::string_view key,
                                  std::optional<AcceptedRange> accepted) const {
    PLENKO_TRY(node, required(parent, key));
    PLENKO_TRY(value,
               unsigned_value(*node, for_key(key), std::numeric_limits<std::uint32_t>::max(), accepted));
    // Cannot lose bits, as unsigned_value has already refused anything above the 32-bit maximum.
    return static_cast<std::uint32_t>(value);
}

Result<std::uint64_t> Mapper::u64(const toml::table& parent, std::string_view key,
                                  std::optional<AcceptedRange> accepted) const {
    PLENKO_TRY(node, required(parent, key));
    return unsigned_value(*node, for_key(key), std::numeric_limits<std::uint64_t>::max(), accepted);
}

Result<std::uint64_t> Mapper::u64_or(const toml::table& parent, std::string_view key,
                                     std::uint64_t fallback) const {
    if (!parent.contains(key)) {
        return fallback;
    }
    return u64(parent, key);
}

// The first bad element ends the mapping, and its error points at that element rather than the
// array. An empty array gives an empty vector.
Result<std::vector<std::uint64_t>> Mapper::u64_array(const toml::table& parent, std::string_view key,
                                                     std::optional<AcceptedRange> accepted) const {
    PLENKO_TRY(node, required(parent, key));
    const toml::array* array = node->as_array();
    if (array == nullptr) {
        return std::unexpected(error_at(node->source(), "invalid type: " + describe(*node) + " " +
                                                            for_key(key) +
                                                            ", expected an array of unsigned integers"));
    }
    const std::string subject = "in `" + std::string(key) + "`";
    std::vector<std::uint64_t> values;
    values.reserve(array->size());
    for (const toml::node& element : *array) {
        PLENKO_TRY(value,
                   unsigned_value(element, subject, std::numeric_limits<std::uint64_t>::max(), accepted));
        values.push_back(value);
    }
    return values;
}

// Accepts two spellings: a bare name for a variant without settings, as in kind = "mock", or a
// table whose single key is the name and whose value holds the settings, as in kind = { serial = {
// ... } }. The returned settings pointer is null exactly when the variant has no settings.
Result<ChosenVariant> Mapper::choose(const toml::table& parent, std::string_view key,
                                     std::span<const VariantName> choices) const {
    PLENKO_TRY(node, required(parent, key));
    const auto find = [&](std::string_view name) -> const VariantName* {
        for (const auto& choice : choices) {
            if (choice.name == name) {
                return &choice;
            }
        }
        return nullptr;
    };
    const auto unknown = [&](const toml::node& where, std::string_view name) {
        return std::unexpected(error_at(
            where.source(), "unknown variant `" + std::string(name) + "`, expected " + choice_list(choices)));
    };

    if (const auto* name = node->as_string()) {
        const VariantName* choice = find(name->get());
        if (choice == nullptr) {
            return unknown(*node, name->get());
        }
        // The name is known but its settings are missing, so the message shows the table form to
        // write instead of calling the variant unknown.
        if (choice->has_settings) {
            return std::unexpected(error_at(
                node->source(), "invalid type: " + describe(*node) + ", expected a table `" +
                                    std::string(choice->name) + " = { ... }` with the variant's settings"));
        }
        return ChosenVariant{choice->name, nullptr};
    }

    const toml::table* table = node->as_table();
    if (table == nullptr) {
        return std::unexpected(error_at(node->source(), "invalid type: " + describe(*node) +
                                                            ", expected one of " + choice_list(choices)));
    }
    // Refuses an empty table as well as one with several keys, which also makes it sound to read
    // the first entry below.
    if (table->size() != 1) {
        return std::unexpected(error_at(
            table->source(), "`" + std::string(key) + "` must hold exactly one of " + choice_list(choices) +
                                 ", found " + std::to_string(table->size()) + " keys"));
    }
    const auto entry = table->begin();
    const toml::key& name = entry->first;
    const toml::node& value = entry->second;
    const VariantName* choice = find(name.str());
    if (choice == nullptr) {
        return unknown(value, name.str());
    }
    const toml::table* settings = value.as_table();
    if (!choice->has_settings) {
        // A unit variant may also be written as a table with an empty settings table.
        if (settings == nullptr || !settings->empty()) {
            return std::unexpected(
                error_at(value.source(), "invalid type: " + describe(value) + ", expected nothing for `" +
                                             std::string(choice->name) + "`, which has no settings"));
        }
        return ChosenVariant{choice->name, nullptr};
    }
    // Only the shape is checked here; the keys inside the settings table are left to whoever maps
    // the chosen variant.
    if (settings == nullptr) {
        return std::unexpected(error_at(value.source(), "invalid type: " + describe(value) +
                                                            ", expected a table of settings for `" +
                                                            std::string(choice->name) + "`"));
    }
    return ChosenVariant{choice->name, settings};
}

}  // namespace plenko::config_map
