#pragma once

// Settling a vend with the backend: a commit for a product that was dispensed, or a release for
// one that was not, named by the vend's UUID. This file holds the vocabulary that the session,
// the retry queue and the stores share: what is still to be done, whether a backend answer
// leaves it to be done, and the place the session hands such vends to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/error.hpp"

namespace plenko {

enum class SettlementKind : std::uint8_t { Commit, Release };

// "commit" or "release": the form in which a kind is stored and logged.
[[nodiscard]] std::string_view settlement_kind_name(SettlementKind kind) noexcept;
[[nodiscard]] std::optional<SettlementKind> settlement_kind_from_name(std::string_view name) noexcept;

// Whether a failed commit or release is worth trying again later. No answer, a server error, a
// redirect, a missing or refused authorisation (the device's token may yet be put right), a
// request time-out and a request to slow down all may change; any other client error is the
// backend's final word on this UUID (unknown, already settled the other way, malformed).
[[nodiscard]] bool leaves_settlement_open(const ApiError& error) noexcept;

class UnsettledVends {
public:
    UnsettledVends() = default;
    UnsettledVends(const UnsettledVends&) = default;
    UnsettledVends(UnsettledVends&&) = default;
    UnsettledVends& operator=(const UnsettledVends&) = default;
    UnsettledVends& operator=(UnsettledVends&&) = default;
    virtual ~UnsettledVends() = default;

    // Called at most once per vend, with its UUID and what is still to be done for it, when the
    // backend's answer left the vend open (leaves_settlement_open). The vend is kept even when
    // the error says that it could not be kept durably.
    [[nodiscard]] virtual Result<void> keep(std::string uuid, SettlementKind kind) = 0;
};

}  // namespace plenko
