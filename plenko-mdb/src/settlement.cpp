#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

void LeftToTheBackend::keep(const std::string& uuid, SettlementKind settlement) {
    static_cast<void>(uuid);
    static_cast<void>(settlement);
}

bool is_definite_refusal(const ApiError& error) noexcept {
    switch (error.kind()) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable:
        case ApiError::Kind::Forbidden: return true;
        case ApiError::Kind::Http: return error.status() >= 400 && error.status() < 500;
        case ApiError::Kind::Transport: return false;
    }
    return false;
}

}  // namespace plenko
