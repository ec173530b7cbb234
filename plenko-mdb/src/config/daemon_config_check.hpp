#pragma once

// The daemon's `--check-config`: its whole file, built from the checks of the tables it shares.

#include "plenko-core/src/check/config_check.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko {

// `ostrum`, `transport`, `card_reader` and `metrics`, in that order. The store of owed
// settlements is checked where the stores are (settlement_stores.hpp).
[[nodiscard]] ConfigProblems check_daemon_config(const Config& config);

}  // namespace plenko
