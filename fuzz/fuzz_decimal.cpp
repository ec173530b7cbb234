// Amount texts come from the backend and the board. decimal_to_machine_units must reject or
// convert anything, and whatever machine_units_to_decimal writes must read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plenko-core/src/money.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint32_t scale = static_cast<std::uint32_t>(data[0] % 100) + 1;
    const std::uint32_t places = static_cast<std::uint32_t>(data[0] >> 6);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto units = plenko::decimal_to_machine_units(text, scale, places);
    if (!units) {
        if (units.error().text() != "bad amount: " + std::string(text)) {
            std::abort();
        }
        return 0;
    }
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(*units, scale, &scaled)) {
        return 0;
    }
    const auto back = plenko::decimal_to_machine_units(
        plenko::machine_units_to_decimal(*units, scale, places), scale, places);
    if (!back || *back != *units) {
        std::abort();
    }
    return 0;
}
