#pragma once

// nlohmann::json prefixes its exception texts with an internal tag such as
// "[json.exception.parse_error.101] "; the error texts of the client leave the tag out.

#include <string>
#include <string_view>

namespace plenko {

[[nodiscard]] inline std::string json_error_text(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    return std::string(what);
}

}  // namespace plenko
