// Board lines from an untrusted link: parse_event must classify anything without crashing,
// and a recognised vend request must survive the trip through Command::encode.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plenko-core/src/mdb/proto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the money format, so every format's parsing is reached.
    const plenko::MoneyFormat format{static_cast<std::uint32_t>(data[0] % 100) + 1,
                                     static_cast<std::uint32_t>(data[0] >> 6)};
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    const plenko::MdbEvent event = plenko::parse_event(line, format);
    if (event.kind == plenko::MdbEvent::Kind::VendRequest && event.amount_units <= 65535) {
        const std::string approve = plenko::Command::approve_vend(event.amount_units).encode(format);
        const plenko::MdbEvent echoed =
            plenko::parse_event("c,STATUS,VEND," + approve.substr(7) + ",1", format);
        if (echoed.kind != plenko::MdbEvent::Kind::VendRequest || echoed.amount_units != event.amount_units) {
            std::abort();
        }
    }
    return 0;
}
