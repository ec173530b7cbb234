#pragma once

namespace plenko::bench {

// Runs `cycles` vend cycles with outcomes drawn at random (seeded), checks after every cycle
// what the board received and at the end what the backend and the daemon's log saw, and
// samples the daemon's memory and descriptors along the way. Prints the figures; true when
// every invariant held.
[[nodiscard]] bool run_soak(int cycles, unsigned seed);

}  // namespace plenko::bench
