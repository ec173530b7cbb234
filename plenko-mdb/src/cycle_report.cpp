#include "plenko-mdb/src/cycle_report.hpp"

namespace plenko {

namespace {

constexpr std::uint16_t kForbidden = 403;
constexpr std::uint16_t kNotFound = 404;
constexpr std::uint16_t kUnprocessable = 422;

bool mentions_time_out(const std::string& text) {
    // libcurl's words for an expired connect or total time-out.
    return text.find("timed out") != std::string::npos || text.find("Timeout") != std::string::npos;
}

std::string refused_with(std::uint16_t status, const ApiError& error) {
    return "refused by the backend with " + std::to_string(status) + ": " + error.display();
}

}  // namespace

std::string denial_reason(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::NotFound: return refused_with(kNotFound, error);
        case ApiError::Kind::Unprocessable: return refused_with(kUnprocessable, error);
        case ApiError::Kind::Forbidden: return refused_with(kForbidden, error);
        case ApiError::Kind::Http:
            if (error.status() >= 400 && error.status() < 500) {
                return refused_with(error.status(), error);
            }
            return "backend failed: " + error.display();
        case ApiError::Kind::Transport:
            return (mentions_time_out(error.display()) ? "backend timed out: " : "backend unreachable: ") +
                   error.display();
    }
    return error.display();
}

}  // namespace plenko
