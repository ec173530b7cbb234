#pragma once

// How the kiosk writes an amount of whole euro cents as text: the label customers read on an
// amount tile, and the decimal text the backend expects. Both are exact and total over every
// unsigned 64-bit amount.

#include <cstdint>
#include <string>

namespace plenko {

// Whole euros without grouping, a comma, two-digit cents, a space and the euro sign:
// 1250 gives "12,50 €", 7 gives "0,07 €".
[[nodiscard]] std::string euro_label(std::uint64_t cents);

// Whole euros without grouping, a point and two-digit cents: 1250 gives "12.50".
[[nodiscard]] std::string cents_to_decimal(std::uint64_t cents);

}  // namespace plenko
