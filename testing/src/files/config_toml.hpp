#pragma once

// The configuration files of both programs as the tests, the benchmarks, the rigs and the
// simulator write them: every table from a record, strings written as TOML basic strings.

#include <string>
#include <vector>

#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko::testing {

// The daemon's usual money format and generous waits, so that no time-out ends a session by
// accident.
[[nodiscard]] MdbConfig default_mdb();

// A serial card reader at `path`, at 9600 baud.
[[nodiscard]] CardReaderConfig serial_card_reader(std::string path);

// The tables both programs share, each on its own.
[[nodiscard]] std::string to_toml(const OstrumConfig& ostrum);
[[nodiscard]] std::string to_toml(const CardReaderConfig& card_reader);

// The daemon's whole file: every table and key of the record written out.
[[nodiscard]] std::string to_toml(const Config& config);

// The kiosk's `topup` table with every value as TOML text, so that a test may write any value,
// well-formed or not; the defaults make a table the kiosk loads.
struct TopupToml {
    std::string amount_steps = "[500, 1000, 2000]";
    std::string custom_min = "100";
    std::string custom_max = "20000";
    std::string poll_interval_secs = "1";
    std::string poll_timeout_secs = "60";
    std::string idle_timeout_secs = "60";
    std::string result_screen_secs = "5";
    // Keys left out of the table.
    std::vector<std::string> without = {};
};

[[nodiscard]] std::string to_toml(const TopupToml& topup);

// The kiosk's whole file. The reader is any CardReaderConfig; `more` follows the `topup` table
// (further keys of it, or further tables).
struct KioskToml {
    OstrumConfig ostrum{"http://127.0.0.1:9", "kiosk-token"};
    CardReaderConfig card_reader{CardReaderKind{CardReaderKind::Mock{}}};
    TopupToml topup = {};
    MetricsConfig metrics = {};
    std::string more = {};
};

[[nodiscard]] std::string to_toml(const KioskToml& kiosk);

// A TOML basic string (TOML 1.0.0, "String"): quotes, backslashes and control characters are
// escaped, everything else is written as is.
[[nodiscard]] std::string toml_string(const std::string& text);

}  // namespace plenko::testing
