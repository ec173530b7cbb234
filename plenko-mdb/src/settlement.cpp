/*
 * Translates settlement kinds to their stored names and back, and decides from the class of an
 * error whether a settlement stays owed.
 */
#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

std::string_view settlement_kind_name(SettlementKind kind) noexcept {
    switch (kind) {
        case SettlementKind::Commit: return "commit";
        case SettlementKind::Release: return "release";
    }
    return "unknown";
}

std::optional<SettlementKind> settlement_kind_from_name(std::string_view name) noexcept {
    // Searching through settlement_kind_name keeps both directions in step; "unknown" matches no
    // kind.
    for (const SettlementKind kind : {SettlementKind::Commit, SettlementKind::Release}) {
        if (settlement_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool leaves_settlement_open(const ApiError& error) noexcept {
    return classify_failure(error) != ApiFailure::Final;
}

}  // namespace plenko
