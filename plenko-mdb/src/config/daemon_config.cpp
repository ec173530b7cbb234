/*
 * Turns the daemon's TOML text into a checked Config. A Mapper parses the text, one function per
 * table builds its record, and two range checks run on the finished MdbConfig. PLENKO_TRY hands
 * the first error straight back to the caller, so no half-filled Config is returned.
 */
#include "plenko-mdb/src/config/daemon_config.hpp"

#include <string>
#include <utility>

#include "plenko-core/src/config/config_map.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

namespace {

using config_map::map_card_reader;
using config_map::map_metrics;
using config_map::map_ostrum;
using config_map::Mapper;

// What the checks after the mapping accept; the mapping's own errors state these ranges.
constexpr config_map::AcceptedRange kDecimalPlaces{0, 3};
constexpr config_map::AcceptedRange kScaleFactors{1, 100};

Result<TransportConfig> map_serial_link(const Mapper& m, const toml::table& settings) {
    PLENKO_TRY(path, m.string(settings, "path"));
    PLENKO_TRY(baud, m.u32(settings, "baud"));
    return TransportConfig{TransportConfig::Serial{std::move(path), baud}};
}

Result<TransportConfig> map_tcp_link(const Mapper& m, const toml::table& settings) {
    PLENKO_TRY(addr, m.string(settings, "addr"));
    return TransportConfig{TransportConfig::Tcp{std::move(addr)}};
}

// The entry named in the file, `serial` or `tcp`, selects which of the two functions above builds
// the link.
Result<TransportConfig> map_transport(const Mapper& m, const toml::table& root) {
    return m.variant<TransportConfig>(root, "transport",
                                      {{"serial", map_serial_link}, {"tcp", map_tcp_link}});
}

Result<MdbConfig> map_mdb(const Mapper& m, const toml::table& root) {
    PLENKO_TRY(table, m.table(root, "mdb"));
    PLENKO_TRY(scale_factor, m.u32(*table, "scale_factor", kScaleFactors));
    PLENKO_TRY(decimal_places, m.u32(*table, "decimal_places", kDecimalPlaces));
    PLENKO_TRY(session_timeout_secs, m.u64(*table, "session_timeout_secs"));
    PLENKO_TRY(commit_max_retries, m.u32(*table, "commit_max_retries"));
    // Filled by position: scale_factor and decimal_places have the same type, so swapping them
    // would still compile.
    MdbConfig mdb{scale_factor, decimal_places, session_timeout_secs, commit_max_retries, std::nullopt};
    // Only a missing key leaves the field empty; a key that is present but cannot be mapped fails
    // the whole load.
    if (table->contains("pending_settlements")) {
        PLENKO_TRY(pending_settlements, m.string(*table, "pending_settlements"));
        mdb.pending_settlements = std::move(pending_settlements);
    }
    return mdb;
}

}  // namespace

Result<Config> Config::from_toml_str(std::string_view text) {
    const Mapper mapper(text);
    PLENKO_TRY(root, mapper.parse());
    // Tables are mapped in the record's field order, so the first problem in that order wins.
    PLENKO_TRY(ostrum, map_ostrum(mapper, root));
    PLENKO_TRY(transport, map_transport(mapper, root));
    PLENKO_TRY(card_reader, map_card_reader(mapper, root));
    PLENKO_TRY(mdb, map_mdb(mapper, root));
    PLENKO_TRY(metrics, map_metrics(mapper, root));

    // Runs after all the tables are mapped, so a mapping error in `metrics` is reported before a
    // decimal_places of 4. The value is unsigned and the range starts at 0, so the upper limit is
    // enough.
    if (mdb.decimal_places > kDecimalPlaces.max) {
        return std::unexpected(
            PlenkoError::config("mdb.decimal_places must be 0-3, got " + std::to_string(mdb.decimal_places)));
    }
    // 1 and 100 pass, 0 and 101 are refused. The message spells the limits out, so it must change
    // together with kScaleFactors.
    if (mdb.scale_factor < kScaleFactors.min || mdb.scale_factor > kScaleFactors.max) {
        return std::unexpected(
            PlenkoError::config("mdb.scale_factor must be 1-100, got " + std::to_string(mdb.scale_factor)));
    }
    return Config{std::move(ostrum), std::move(transport), std::move(card_reader), std::move(mdb),
                  std::move(metrics)};
}

}  // namespace plenko
