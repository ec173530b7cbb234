#pragma once

// The records of the ostrum service. Amounts are decimal texts ("1.50"), never numbers.

#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"

namespace plenko {

// A vend reservation, returned by reserve, commit and release.
struct Vend {
    std::string uuid;
    std::string state;
    std::string balance;

    friend bool operator==(const Vend&, const Vend&) = default;
};

// The answer to a balance query.
struct Balance {
    std::string balance;
    std::optional<std::string> holder;  // absent or null: unknown

    friend bool operator==(const Balance&, const Balance&) = default;
};

// A top-up intent, returned by topup_intent and topup_status.
struct Topup {
    std::string uuid;
    std::string state;
    std::optional<std::string> balance;  // absent or null: none reported

    friend bool operator==(const Topup&, const Topup&) = default;
};

// Decodes a 2xx body: a JSON object whose "data" member holds the payload. Strict: a missing
// or repeated "data", a missing or repeated required member, or a member of the wrong JSON type
// fails with ApiError::Transport and a readable description. Unknown members are ignored.
template <class T>
[[nodiscard]] ApiResult<T> decode_envelope(std::string_view body);

}  // namespace plenko
