#pragma once

// `--check-config`: the configuration loaded exactly as the start-up loads it, then checked for
// what would otherwise show only at the first customer, without taking the board or the card
// reader and without calling the backend: a base URL that is not http or https, an empty token
// or one with control characters, serial devices that are missing or that this user may not
// open read-write, a Proxmark3 client that is not on the search path, and the other settings
// with which the start-up or every card read is bound to fail.

#include <functional>
#include <string>
#include <vector>

#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/config/transport_config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

struct ConfigProblem {
    std::string key;          // where in the file, for example "transport.serial.path"
    std::string description;  // what is wrong with it

    friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

using ConfigProblems = std::vector<ConfigProblem>;

[[nodiscard]] ConfigProblems check_ostrum(const OstrumConfig& ostrum);
[[nodiscard]] ConfigProblems check_transport(const TransportConfig& transport);
[[nodiscard]] ConfigProblems check_card_reader(const CardReaderConfig& card_reader);
// The folder of the metrics file: it must exist and take new files from this user. The daemon
// checks it; the kiosk's check covers only the tables it needs to start.
[[nodiscard]] ConfigProblems check_metrics(const MetricsConfig& metrics);

// Loads a configuration text as one program does and checks it.
using ConfigChecker = std::function<Result<ConfigProblems>(std::string_view text)>;

// Reads the file the program would read (PLENKO_CONFIG, else config.toml), loads and checks
// it with `checker` and reports, each line beginning with the file's path: "<path>: OK" on
// standard output and status 0, or one line per problem ("<path>: <key>: <description>", or
// the reading or loading error) on standard error and status 101.
[[nodiscard]] int run_config_check(const ConfigChecker& checker);

// The same for a program whose whole-file record `AppConfig` loads with from_toml_str.
template <typename AppConfig>
[[nodiscard]] int run_config_check(ConfigProblems (*check)(const AppConfig&)) {
    return run_config_check([check](std::string_view text) -> Result<ConfigProblems> {
        PLENKO_TRY(config, AppConfig::from_toml_str(text));
        return check(config);
    });
}

}  // namespace plenko
