#pragma once

// The daemon's configuration file as the tests, the benchmarks and the rigs write it.

#include <string>

#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko::testing {

// The configuration record as the TOML text the daemon reads: every table and key written
// out, strings quoted with escapes.
[[nodiscard]] std::string to_toml(const Config& config);

}  // namespace plenko::testing
