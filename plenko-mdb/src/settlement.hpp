#pragma once

// Settling a vend with the backend: a commit for a product that was dispensed, or a release for
// one that was not, named by the vend's UUID. The vocabulary that the session, the retry queue
// and the stores share: what one owed settlement is, whether a backend answer leaves it owed,
// the places that keep such settlements, and what the session sees of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"

namespace plenko {

enum class SettlementKind : std::uint8_t { Commit, Release };

// "commit" or "release": the form in which a kind is stored and logged.
[[nodiscard]] std::string_view settlement_kind_name(SettlementKind kind) noexcept;
[[nodiscard]] std::optional<SettlementKind> settlement_kind_from_name(std::string_view name) noexcept;

// Whether a failed commit or release is worth trying again later: everything but the
// backend's final word on the UUID (unknown, already settled the other way, malformed).
[[nodiscard]] bool leaves_settlement_open(const ApiError& error) noexcept;

// A commit or release owed to the backend.
struct PendingSettlement {
    std::string uuid;
    SettlementKind kind = SettlementKind::Commit;
    // The vend's item and price as reserved (decimal text), so that an operator can settle it by
    // hand when the backend never takes it; empty for settlements kept without them.
    std::string item = {};
    std::string amount = {};
    // When it was first kept, in seconds since the Unix epoch. Only its age in logs depends on
    // it; retries are paced on the monotonic clock.
    std::int64_t kept_at = 0;
    // Retries made after the session handed it over; the session's own attempts are not counted.
    std::uint32_t attempts = 0;

    friend bool operator==(const PendingSettlement&, const PendingSettlement&) = default;
};

// A place that keeps owed settlements.
class SettlementStore {
public:
    SettlementStore() = default;
    SettlementStore(const SettlementStore&) = delete;
    SettlementStore& operator=(const SettlementStore&) = delete;
    virtual ~SettlementStore() = default;

    // Everything kept, in the order it was added.
    [[nodiscard]] virtual Result<std::vector<PendingSettlement>> load() = 0;
    // Keeps a settlement; when the call returns it survives whatever the store survives. A UUID
    // that is already kept stays as it is.
    [[nodiscard]] virtual Result<void> add(const PendingSettlement& settlement) = 0;
    [[nodiscard]] virtual Result<void> set_attempts(std::string_view uuid, std::uint32_t attempts) = 0;
    // Forgetting a UUID that is not kept is not an error.
    [[nodiscard]] virtual Result<void> remove(std::string_view uuid) = 0;

    // Whether what is kept outlives the process.
    [[nodiscard]] virtual bool durable() const noexcept = 0;
    // Something the store found and mended on its own since the last call (a file deleted under
    // it, for one), for the log; nothing when all was as expected.
    [[nodiscard]] virtual std::optional<std::string> take_notice() { return std::nullopt; }
};

// What the session sees of the settlements it owes: it names each one the moment the machine
// has reported the vend's result, before its first request, and says how its own attempts
// ended. Whatever the session does not settle stays owed and is retried later.
class OwedSettlements {
public:
    OwedSettlements() = default;
    OwedSettlements(const OwedSettlements&) = delete;
    OwedSettlements& operator=(const OwedSettlements&) = delete;
    OwedSettlements(OwedSettlements&&) = default;
    OwedSettlements& operator=(OwedSettlements&&) = default;
    virtual ~OwedSettlements() = default;

    // Keeps the settlement before anything is sent for it. It is kept even when the error says
    // that it could not be kept durably.
    [[nodiscard]] virtual Result<void> owe(PendingSettlement settlement) = 0;
    // The backend took it, or refused it for good: it is owed no longer.
    [[nodiscard]] virtual Result<void> settled(std::string_view uuid) = 0;
    // The session's attempts ended with `last_answer`, which leaves it owed.
    virtual void still_owed(std::string_view uuid, const ApiError& last_answer) = 0;
};

}  // namespace plenko
