#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

namespace {

constexpr std::uint16_t kUnauthorized = 401;
constexpr std::uint16_t kRequestTimeout = 408;
constexpr std::uint16_t kTooManyRequests = 429;

bool is_final_status(std::uint16_t status) noexcept {
    return status >= 400 && status < 500 && status != kUnauthorized && status != kRequestTimeout &&
           status != kTooManyRequests;
}

}  // namespace

std::string_view settlement_kind_name(SettlementKind kind) noexcept {
    switch (kind) {
        case SettlementKind::Commit: return "commit";
        case SettlementKind::Release: return "release";
    }
    return "unknown";
}

std::optional<SettlementKind> settlement_kind_from_name(std::string_view name) noexcept {
    for (const SettlementKind kind : {SettlementKind::Commit, SettlementKind::Release}) {
        if (settlement_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool leaves_settlement_open(const ApiError& error) noexcept {
    switch (error.kind()) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable: return false;
        case ApiError::Kind::Forbidden:
        case ApiError::Kind::Transport: return true;
        case ApiError::Kind::Http: return !is_final_status(error.status());
    }
    return true;
}

}  // namespace plenko
