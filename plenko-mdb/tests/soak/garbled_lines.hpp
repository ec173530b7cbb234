#pragma once

// What a board with a noisy line, a confused firmware or a backlog sends: lines that tell the
// daemon nothing it may act on at the point where they arrive.

#include <random>
#include <string>
#include <vector>

#include "plenko-mdb/tests/soak/soak_script.hpp"

namespace plenko::soak {

// A stale selection, charged by mistake, would show as a reservation of this price and item.
inline constexpr const char* kStalePrice = "9.99";
inline constexpr const char* kStaleItem = "99";

// One to four lines of garbage (empty, truncated, malformed, not UTF-8, random bytes; after the
// card also one over-long line now and then), none of which ends the wait the daemon is in at
// `phase`. Before the card come stale lines as well: a selection, a result and an end of
// session that belong to no session and must be discarded when funds are offered. After the
// approval comes a second selection, which the daemon must ignore.
[[nodiscard]] std::vector<std::string> garbled_lines(std::mt19937& random, Phase phase);

}  // namespace plenko::soak
