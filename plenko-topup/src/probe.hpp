#pragma once

// `plenko-topup --probe`: for an installer at a new kiosk, without a display, whether the
// configuration loads, the reader reads a card and the backend takes the device token, as a
// checklist (plenko-core/src/probe/checklist.hpp). The backend is only asked for a balance:
// nothing is topped up. It refuses to run while the kiosk's service reads the same reader.

#include <chrono>
#include <ostream>
#include <string>

#include "plenko-core/src/probe/steps.hpp"

namespace plenko {

struct KioskProbeOptions {
    std::string config_path;
    std::chrono::milliseconds card_wait = probe::kCardWait;
    probe::ServiceManager service_manager;
};

// The exit status: 0 when every step passed.
[[nodiscard]] int run_kiosk_probe(std::ostream& out, const KioskProbeOptions& options);

}  // namespace plenko
