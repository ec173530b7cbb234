#pragma once

// Conversions between the decimal amount texts of the board and the backend ("1.50") and the
// machine units of the vending machine's bus. Exact integer arithmetic only.

#include <cstdint>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"

namespace plenko {

// The money format the board and the daemon agree on: one machine unit is worth
// `scale_factor` of the currency's smallest units, which are 10^-decimal_places.
struct MoneyFormat {
    std::uint32_t scale_factor = 1;
    std::uint32_t decimal_places = 2;

    friend bool operator==(const MoneyFormat&, const MoneyFormat&) = default;
};

// "1.50" with scale 1 and two places gives 150. Digits beyond `decimal_places` are dropped,
// and the result is rounded toward zero to whole machine units. Anything malformed, negative
// or out of range is PlenkoError::Config "bad amount: <text>". Needs scale_factor >= 1.
[[nodiscard]] Result<std::uint64_t> decimal_to_machine_units(std::string_view text,
                                                             std::uint32_t scale_factor,
                                                             std::uint32_t decimal_places);

// 150 units with scale 1 and two places give "1.50"; with zero places the text ends in ".0".
[[nodiscard]] std::string machine_units_to_decimal(std::uint64_t units, std::uint32_t scale_factor,
                                                   std::uint32_t decimal_places);

}  // namespace plenko
