#pragma once

// The daemon's configuration file. One TOML file per device; tables and keys a program does not
// know are ignored. The tables the kiosk shares with the daemon are in config_common.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/config/transport_config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/money.hpp"

namespace plenko {

struct MdbConfig {
    std::uint32_t scale_factor = 1;
    std::uint32_t decimal_places = 2;
    std::uint64_t session_timeout_secs = 0;
    std::uint32_t commit_max_retries = 0;
    // Where settlements that the backend has not yet taken are kept across restarts; without
    // it they are kept in memory only.
    std::optional<std::string> pending_settlements;

    [[nodiscard]] MoneyFormat money_format() const { return {scale_factor, decimal_places}; }

    friend bool operator==(const MdbConfig&, const MdbConfig&) = default;
};

struct Config {
    OstrumConfig ostrum;
    TransportConfig transport;
    CardReaderConfig card_reader;
    MdbConfig mdb;
    MetricsConfig metrics;

    // Parses and checks the whole file. Every failure is PlenkoError::Config; the first failing
    // check decides the text. Guarantees decimal_places <= 3 and 1 <= scale_factor <= 100.
    [[nodiscard]] static Result<Config> from_toml_str(std::string_view text);

    friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace plenko
