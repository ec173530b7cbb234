/*
 * Turns the text of a configuration file into a checked Config. The text is parsed once into a
 * table, each part is mapped from that table to its own record, and the range checks run last, on
 * values already known to have the right type. The first failure at any stage is returned and
 * nothing partial comes out.
 */
#include "config.hpp"

#include "config_map.hpp"

namespace plenko {

namespace {

using config_map::Mapper;
using config_map::map_card_reader;
using config_map::map_ostrum;

Result<TransportConfig> map_transport(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(chosen, m.variant(root, "transport", {{"serial", true}, {"tcp", true}}));
    const toml::table& settings = *chosen.settings;
    // The index follows the order of the names passed to variant, so 0 is serial and 1 is tcp; a
    // change to that list must be matched here.
    if (chosen.index == 0) {
        PLENKO_CONFIG_TRY(path, m.string(settings, "path"));
        PLENKO_CONFIG_TRY(baud, m.u32(settings, "baud"));
        return TransportConfig{TransportConfig::Serial{std::move(path), baud}};
    }
    PLENKO_CONFIG_TRY(addr, m.string(settings, "addr"));
    return TransportConfig{TransportConfig::Tcp{std::move(addr)}};
}

Result<MdbConfig> map_mdb(const Mapper& m, const toml::table& root) {
    PLENKO_CONFIG_TRY(table, m.table(root, "mdb"));
    PLENKO_CONFIG_TRY(scale_factor, m.u32(*table, "scale_factor"));
    PLENKO_CONFIG_TRY(decimal_places, m.u32(*table, "decimal_places"));
    PLENKO_CONFIG_TRY(session_timeout_secs, m.u64(*table, "session_timeout_secs"));
    PLENKO_CONFIG_TRY(commit_max_retries, m.u32(*table, "commit_max_retries"));
    MdbConfig mdb{scale_factor, decimal_places, session_timeout_secs, commit_max_retries, std::nullopt};
    // Only an absent key leaves the field empty. A key that is present but cannot be read as a
    // string fails the whole mapping.
    if (table->contains("pending_settlements")) {
        PLENKO_CONFIG_TRY(pending_settlements, m.string(*table, "pending_settlements"));
        mdb.pending_settlements = std::move(pending_settlements);
    }
    return mdb;
}

}  // namespace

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

    // These limits are checked after all four tables are mapped, so a mapping error in any of them
    // is reported first. With decimal_places 4 and scale_factor 0, only the decimal_places message
    // appears.
    if (mdb->decimal_places > 3) {
        return std::unexpected(PlenkoError::config("mdb.decimal_places must be 0-3, got " + std::to_string(mdb->decimal_places)));
    }
    if (mdb->scale_factor == 0 || mdb->scale_factor > 100) {
        return std::unexpected(PlenkoError::config("mdb.scale_factor must be 1-100, got " + std::to_string(mdb->scale_factor)));
    }
    return Config{std::move(*ostrum), std::move(*transport), std::move(*card_reader), std::move(*mdb)};
}

}  // namespace plenko
