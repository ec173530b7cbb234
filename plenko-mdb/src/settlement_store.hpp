#pragma once

// Settlements the backend has not taken yet: what one such settlement is and the interface of
// the places that keep them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

struct PendingSettlement {
    std::string uuid;
    SettlementKind kind = SettlementKind::Commit;
    // When it was first kept, in seconds since the Unix epoch. Only its age in logs depends on
    // it; retries are paced on the monotonic clock.
    std::int64_t kept_at = 0;
    // Retries made after it was kept; the session's own attempts are not counted.
    std::uint32_t attempts = 0;

    friend bool operator==(const PendingSettlement&, const PendingSettlement&) = default;
};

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
};

// Keeps settlements for the life of the process, for devices configured without a file.
class MemorySettlementStore final : public SettlementStore {
public:
    [[nodiscard]] Result<std::vector<PendingSettlement>> load() override;
    [[nodiscard]] Result<void> add(const PendingSettlement& settlement) override;
    [[nodiscard]] Result<void> set_attempts(std::string_view uuid, std::uint32_t attempts) override;
    [[nodiscard]] Result<void> remove(std::string_view uuid) override;

private:
    std::vector<PendingSettlement> settlements_;
};

}  // namespace plenko
