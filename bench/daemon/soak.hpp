#pragma once

#include "bench/daemon/soak_script.hpp"

namespace plenko::bench {

struct SoakOptions {
    int cycles = 10'000;
    unsigned seed = 1;
    FaultMix faults = FaultMix::Full;
};

// Runs vend cycles with outcomes and faults drawn at random (seeded) around the real daemon,
// checks every cycle as it goes and, after letting the daemon settle what it still holds, that
// every vend was settled exactly once with the backend; samples the daemon's memory and
// descriptors along the way. Prints the figures; true when every invariant held.
[[nodiscard]] bool run_soak(const SoakOptions& options);

}  // namespace plenko::bench
