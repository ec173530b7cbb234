#pragma once

// Short descriptions of configured parts for the programs' start-up records in the journal.

#include <string>
#include <string_view>

#include "plenko-core/src/config/config_common.hpp"

namespace plenko {

// "serial /dev/ttyUSB0", "proxmark3 /dev/ttyACM0", "mock" or "rc522".
[[nodiscard]] std::string describe_card_reader(const CardReaderKind& kind);

// The host (and port) of a base URL, without its scheme or path prefix: what an operator checks
// first when the backend fails.
[[nodiscard]] std::string_view backend_host(std::string_view base_url);

}  // namespace plenko
