#pragma once

// `plenko-mdb --probe`: for an installer at a new box, whether the configuration loads, the
// board answers and agrees the money format, the reader reads a card and the backend takes the
// device token, as a checklist (plenko-core/src/probe/checklist.hpp). The board is left
// disabled and the backend is only asked for a balance: nothing is offered, reserved or charged.
// It refuses to run while the service drives the same board.

#include <chrono>
#include <ostream>
#include <string>

#include "plenko-core/src/probe/steps.hpp"

namespace plenko {

struct DaemonProbeOptions {
    std::string config_path;
    std::chrono::milliseconds card_wait = probe::kCardWait;
    probe::ServiceManager service_manager;
};

// The exit status: 0 when every step passed.
[[nodiscard]] int run_daemon_probe(std::ostream& out, const DaemonProbeOptions& options);

}  // namespace plenko
