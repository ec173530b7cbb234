/*
 * Finds and reads the configuration text, and maps the parsed tables for the device connection and
 * the card reader onto records. The map functions take a Mapper and the document's root, fetch
 * their table first and then its keys. Each step returns early on failure, so a caller sees the
 * first error only.
 */
#include "plenko-core/src/config_common.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plenko-core/src/config_map.hpp"
#include "plenko-core/src/text.hpp"

namespace plenko {

std::string default_pm3_bin() {
    return "pm3";
}
std::string default_pm3_command() {
    return "hf legic reader";
}

// An unset variable and one that is not valid UTF-8 are treated alike: both fall back to the
// relative path, without an error.
std::string config_path_from_environment() {
    const char* value = std::getenv("PLENKO_CONFIG");
    if (value != nullptr && is_valid_utf8(value)) {
        return value;
    }
    return "config.toml";
}

// The error is plain text rather than a PlenkoError, so the caller decides how to wrap it. Binary
// mode keeps the bytes as they are in the file, carriage returns included.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) +
                               ")");
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::unexpected(std::string("read failed: ") + std::strerror(errno));
    }
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return text;
}

namespace config_map {

namespace {

Result<CardReaderKind> map_reader_kind(const Mapper& m, const toml::table& card_reader) {
    // The order of this list matters: `chosen.index` is a position in it, and the cases below rely
    // on 0 to 3. The flags matter too, since only the choices marked true have a settings table to
    // dereference.
    PLENKO_CONFIG_TRY(chosen,
                      m.variant(card_reader, "kind",
                                {{"mock", false}, {"rc522", false}, {"serial", true}, {"proxmark3", true}}));
    switch (chosen.index) {
        case 0: return CardReaderKind{CardReaderKind::Mock{}};
        case 1: return CardReaderKind{CardReaderKind::Rc522{}};
        case 2: {
            PLENKO_CONFIG_TRY(path, m.string(*chosen.settings, "path"));
            PLENKO_CONFIG_TRY(baud, m.u32(*chosen.settings, "baud"));
            return CardReaderKind{CardReaderKind::Serial{std::move(path), baud}};
        }
        // Index 3, proxmark3. Only `port` is required here; the other three keys have fallbacks.
        default: {
            const toml::table& s = *chosen.settings;
            PLENKO_CONFIG_TRY(port, m.string(s, "port"));
            PLENKO_CONFIG_TRY(pm3, m.string_or(s, "pm3", default_pm3_bin()));
            PLENKO_CONFIG_TRY(command, m.string_or(s, "command", default_pm3_command()));
            PLENKO_CONFIG_TRY(timeout_secs, m.u64_or(s, "timeout_secs", kDefaultPm3TimeoutSecs));
            return CardReaderKind{
                CardReaderKind::Proxmark3{std::move(port), std::move(pm3), std::move(command), timeout_secs}};
        }
    }
}

}  // namespace

// `table` points to a table owned by the document, while the strings are moved into the record.
Result<OstrumConfig> map_ostrum(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "ostrum"));
    PLENKO_CONFIG_TRY(base_url, m.string(*table, "base_url"));
    PLENKO_CONFIG_TRY(device_token, m.string(*table, "device_token"));
    return OstrumConfig{std::move(base_url), std::move(device_token)};
}

Result<CardReaderConfig> map_card_reader(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "card_reader"));
    PLENKO_CONFIG_TRY(kind, map_reader_kind(m, *table));
    return CardReaderConfig{std::move(kind)};
}

}  // namespace config_map

}  // namespace plenko
