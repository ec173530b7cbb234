#include "config.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>

#include "config_map.hpp"
#include "text.hpp"

namespace plenko {

namespace {

using config_map::Mapper;

// Expands to an early return of the error when `expr` failed, else binds its value.
#define PLENKO_CONFIG_TRY(var, expr)                    \
    auto var##_result = (expr);                         \
    if (!var##_result) {                                \
        return std::unexpected(var##_result.error());   \
    }                                                   \
    auto var = std::move(*var##_result)

Result<OstrumConfig> map_ostrum(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "ostrum"));
    PLENKO_CONFIG_TRY(base_url, m.string(*table, "base_url"));
    PLENKO_CONFIG_TRY(device_token, m.string(*table, "device_token"));
    return OstrumConfig{std::move(base_url), std::move(device_token)};
}

Result<TransportConfig> map_transport(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(chosen, m.variant(root, "transport", {{"serial", true}, {"tcp", true}}));
    const toml::table& settings = *chosen.settings;
    if (chosen.index == 0) {
        PLENKO_CONFIG_TRY(path, m.string(settings, "path"));
        PLENKO_CONFIG_TRY(baud, m.u32(settings, "baud"));
        return TransportConfig{TransportConfig::Serial{std::move(path), baud}};
    }
    PLENKO_CONFIG_TRY(addr, m.string(settings, "addr"));
    return TransportConfig{TransportConfig::Tcp{std::move(addr)}};
}

Result<CardReaderKind> map_reader_kind(const Mapper& m, const toml::table& card_reader) {
    PLENKO_CONFIG_TRY(chosen, m.variant(card_reader, "kind",
                                        {{"mock", false}, {"rc522", false}, {"serial", true}, {"proxmark3", true}}));
    switch (chosen.index) {
        case 0: return CardReaderKind{CardReaderKind::Mock{}};
        case 1: return CardReaderKind{CardReaderKind::Rc522{}};
        case 2: {
            PLENKO_CONFIG_TRY(path, m.string(*chosen.settings, "path"));
            PLENKO_CONFIG_TRY(baud, m.u32(*chosen.settings, "baud"));
            return CardReaderKind{CardReaderKind::Serial{std::move(path), baud}};
        }
        default: {
            const toml::table& s = *chosen.settings;
            PLENKO_CONFIG_TRY(port, m.string(s, "port"));
            PLENKO_CONFIG_TRY(pm3, m.string_or(s, "pm3", default_pm3_bin()));
            PLENKO_CONFIG_TRY(command, m.string_or(s, "command", default_pm3_command()));
            PLENKO_CONFIG_TRY(timeout_secs, m.u64_or(s, "timeout_secs", kDefaultPm3TimeoutSecs));
            return CardReaderKind{CardReaderKind::Proxmark3{std::move(port), std::move(pm3), std::move(command), timeout_secs}};
        }
    }
}

Result<CardReaderConfig> map_card_reader(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "card_reader"));
    PLENKO_CONFIG_TRY(kind, map_reader_kind(m, *table));
    return CardReaderConfig{std::move(kind)};
}

Result<MdbConfig> map_mdb(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "mdb"));
    PLENKO_CONFIG_TRY(scale_factor, m.u32(*table, "scale_factor"));
    PLENKO_CONFIG_TRY(decimal_places, m.u32(*table, "decimal_places"));
    PLENKO_CONFIG_TRY(session_timeout_secs, m.u64(*table, "session_timeout_secs"));
    PLENKO_CONFIG_TRY(commit_max_retries, m.u32(*table, "commit_max_retries"));
    return MdbConfig{scale_factor, decimal_places, session_timeout_secs, commit_max_retries};
}

#undef PLENKO_CONFIG_TRY

}  // namespace

std::string default_pm3_bin() { return "pm3"; }
std::string default_pm3_command() { return "hf legic reader"; }

Result<Config> Config::from_toml_str(std::string_view text) {
    const Mapper mapper(text);
    const auto root = mapper.parse();
    if (!root) {
        return std::unexpected(root.error());
    }
    // Tables are mapped in the record's field order, so the first problem in that order wins.
    auto ostrum = map_ostrum(mapper, *root);
    if (!ostrum) return std::unexpected(ostrum.error());
    auto transport = map_transport(mapper, *root);
    if (!transport) return std::unexpected(transport.error());
    auto card_reader = map_card_reader(mapper, *root);
    if (!card_reader) return std::unexpected(card_reader.error());
    auto mdb = map_mdb(mapper, *root);
    if (!mdb) return std::unexpected(mdb.error());

    if (mdb->decimal_places > 3) {
        return std::unexpected(PlenkoError::config("mdb.decimal_places must be 0-3, got " + std::to_string(mdb->decimal_places)));
    }
    if (mdb->scale_factor == 0 || mdb->scale_factor > 100) {
        return std::unexpected(PlenkoError::config("mdb.scale_factor must be 1-100, got " + std::to_string(mdb->scale_factor)));
    }
    return Config{std::move(*ostrum), std::move(*transport), std::move(*card_reader), *mdb};
}

std::string config_path_from_environment() {
    const char* value = std::getenv("PLENKO_CONFIG");
    if (value != nullptr && is_valid_utf8(value)) {
        return value;
    }
    return "config.toml";
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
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

}  // namespace plenko
