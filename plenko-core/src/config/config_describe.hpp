#pragma once

// Short descriptions of configured parts for the programs' start-up records in the journal.

#include <string>
#include <string_view>

#include "plenko-core/src/config/config_common.hpp"

namespace plenko {

// "serial /dev/ttyUSB0", "proxmark3 /dev/ttyACM0", "mock" or "rc522".
[[nodiscard]] std::string describe_card_reader(const CardReaderKind& kind);

// The scheme, host and port of a base URL ("https://ostrum.example:443"): what an operator
// checks first when the backend fails. A user name and password written into the URL, the
// path prefix, a query and a fragment are left out, so that no secret reaches a log; a URL
// without a port gets its scheme's usual one.
[[nodiscard]] std::string describe_backend(std::string_view base_url);

// The URL as written, but with a user name and password in it replaced by "***", for messages
// that must quote the URL to show what is wrong with it.
[[nodiscard]] std::string url_without_credentials(std::string_view url);

}  // namespace plenko
