#pragma once

// Vends whose settlement with the backend is still open after the session has done what it
// can: a commit that failed after its retries, or a release that did not get through. The
// session hands each one to a keeper, which may settle it later.

#include <string>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement_store.hpp"

namespace plenko {

class UnsettledVends {
public:
    virtual ~UnsettledVends() = default;
    // Called at most once per vend, with its UUID and what is still to be done for it, when the
    // backend's answer left the vend open.
    virtual void keep(const std::string& uuid, SettlementKind settlement) = 0;
};

// Keeps nothing: what is left open expires at the backend by its own rules.
class LeftToTheBackend final : public UnsettledVends {
public:
    void keep(const std::string& uuid, SettlementKind settlement) override;
};

// True when the backend answered and refused (a 4xx status): the request had no effect, and
// repeating it would be refused again. Anything else (no answer, a lost answer, a time-out, a
// server error) leaves it unknown whether the request took effect.
[[nodiscard]] bool is_definite_refusal(const ApiError& error) noexcept;

}  // namespace plenko
