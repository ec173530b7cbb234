#pragma once

#include "plenko-mdb/tests/soak/soak_script.hpp"

namespace plenko::soak {

struct SoakOptions {
    int cycles = 10'000;
    unsigned seed = 1;
    FaultMix faults = FaultMix::Full;
    FaultKinds kinds = every_fault_kind();
    // Off for a daemon built with a sanitizer: its allocator keeps freed blocks in quarantine,
    // so its anonymous memory grows without a leak and says nothing about ours.
    bool memory_checked = true;
};

// Runs vend cycles with outcomes and faults drawn at random (seeded) around the real daemon,
// checks every cycle as it goes and, after letting the daemon settle what it still holds, that
// every vend was settled exactly once with the backend; samples the daemon's memory and
// descriptors along the way. Prints the figures; true when every invariant held.
[[nodiscard]] bool run_soak(const SoakOptions& options);

}  // namespace plenko::soak
