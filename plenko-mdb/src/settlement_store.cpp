/*
 * Keeps settlements in a vector in insertion order; lookups go by UUID, and each operation reports
 * success even when nothing matches.
 */
#include "plenko-mdb/src/settlement_store.hpp"

#include <algorithm>

namespace plenko {

namespace {

// The predicate holds a view of the caller's text and must not outlive it.
auto with_uuid(std::string_view uuid) {
    return [uuid](const PendingSettlement& settlement) { return settlement.uuid == uuid; };
}

}  // namespace

Result<std::vector<PendingSettlement>> MemorySettlementStore::load() {
    return settlements_;
}

Result<void> MemorySettlementStore::add(const PendingSettlement& settlement) {
    if (std::ranges::none_of(settlements_, with_uuid(settlement.uuid))) {
        settlements_.push_back(settlement);
    }
    return {};
}

Result<void> MemorySettlementStore::set_attempts(std::string_view uuid, std::uint32_t attempts) {
    const auto found = std::ranges::find_if(settlements_, with_uuid(uuid));
    if (found != settlements_.end()) {
        found->attempts = attempts;
    }
    return {};
}

Result<void> MemorySettlementStore::remove(std::string_view uuid) {
    std::erase_if(settlements_, with_uuid(uuid));
    return {};
}

}  // namespace plenko
