// Response bodies from the network: decode_envelope must turn any bytes into a record or a
// Transport error for each record type, and a decoded record must survive being written back
// into an envelope and decoded again.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/api/types.hpp"

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json to_json(const plenko::Vend& vend) {
    return {{"uuid", vend.uuid}, {"state", vend.state}, {"balance", vend.balance}};
}
json to_json(const plenko::Balance& balance) {
    return {{"balance", balance.balance}, {"holder", optional_text(balance.holder)}};
}
json to_json(const plenko::Topup& topup) {
    return {{"uuid", topup.uuid}, {"state", topup.state}, {"balance", optional_text(topup.balance)}};
}

template <class T>
void check(std::string_view body) {
    const plenko::ApiResult<T> result = plenko::decode_envelope<T>(body);
    if (!result) {
        if (result.error().kind() != plenko::ApiError::Kind::Transport ||
            !result.error().text().starts_with("decoding response body: ")) {
            std::abort();
        }
        return;
    }
    const std::string again = json{{"data", to_json(*result)}}.dump();
    const plenko::ApiResult<T> round_trip = plenko::decode_envelope<T>(again);
    if (!round_trip || *round_trip != *result) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    check<plenko::Vend>(body);
    check<plenko::Balance>(body);
    check<plenko::Topup>(body);
    return 0;
}
