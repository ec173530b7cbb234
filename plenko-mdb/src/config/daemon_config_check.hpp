#pragma once

// The daemon's `--check-config`: its whole file, built from the checks of the tables it shares.

#include "plenko-core/src/check/config_check.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko {

// `ostrum`, `transport` and `card_reader`, in that order.
[[nodiscard]] ConfigProblems check_daemon_config(const Config& config);

}  // namespace plenko
