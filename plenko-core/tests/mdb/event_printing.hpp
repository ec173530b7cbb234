#pragma once

// Readable failure messages for events and results in the device's tests.

#include <ostream>
#include <string>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/proto.hpp"

namespace plenko {

// Lines of many kilobytes would bury the message, so only their start is shown.
inline std::string shortened(const std::string& text) {
    constexpr std::size_t shown = 60;
    if (text.size() <= shown) {
        return quote_debug(text);
    }
    return quote_debug(text.substr(0, shown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

inline void PrintTo(const MdbEvent& event, std::ostream* out) {
    *out << kind_name(event.kind);
    if (event.kind == MdbEvent::Kind::VendRequest) {
        *out << "(" << event.amount_units << ", " << shortened(event.item_number) << ")";
    } else if (event.kind == MdbEvent::Kind::Unknown) {
        *out << "(" << shortened(event.line) << ")";
    }
}

inline void PrintTo(const Result<MdbEvent>& result, std::ostream* out) {
    if (result) {
        PrintTo(*result, out);
    } else {
        *out << result.error();
    }
}

inline void PrintTo(const Result<void>& result, std::ostream* out) {
    if (result) {
        *out << "success";
    } else {
        *out << result.error();
    }
}

}  // namespace plenko
