// The configuration file is edited by hand on the device; no file may crash the loader, and
// every file it accepts must satisfy the money-format invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plenko-mdb/src/config/daemon_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = plenko::Config::from_toml_str(text);
    if (config &&
        (config->mdb.decimal_places > 3 || config->mdb.scale_factor < 1 || config->mdb.scale_factor > 100)) {
        std::abort();
    }
    return 0;
}
