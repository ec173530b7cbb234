/*
 * Words a failed backend request for the log: classify_failure picks the phrase, and a refusal
 * also names its HTTP status.
 */
#include "plenko-mdb/src/cycle_report.hpp"

namespace plenko {

namespace {

constexpr std::uint16_t kForbidden = 403;
constexpr std::uint16_t kNotFound = 404;
constexpr std::uint16_t kUnprocessable = 422;

std::string refused_with(std::uint16_t status, const ApiError& error) {
    return "refused by the backend with " + std::to_string(status) + ": " + error.display();
}

// The status the backend answered with; the kinds without one stand for a single status.
std::uint16_t answered_status(const ApiError& error) {
    // Without a default case the compiler can warn about a new kind; the 0 below is only for
    // values outside the enum.
    switch (error.kind()) {
        case ApiError::Kind::NotFound: return kNotFound;
        case ApiError::Kind::Unprocessable: return kUnprocessable;
        case ApiError::Kind::Forbidden: return kForbidden;
        case ApiError::Kind::Http:
        case ApiError::Kind::Transport: return error.status();
    }
    return 0;
}

}  // namespace

// A NotFound error classed as a refusal reads "refused by the backend with 404: " and the error's
// own text.
std::string denial_reason(const ApiError& error) {
    switch (classify_failure(error)) {
        case ApiFailure::Refusal:
        case ApiFailure::Final: return refused_with(answered_status(error), error);
        case ApiFailure::Outage:
            // Kind Http means the backend did answer, so only the other kinds are called
            // unreachable.
            return (error.kind() == ApiError::Kind::Http ? "backend failed: " : "backend unreachable: ") +
                   error.display();
        case ApiFailure::TimeOut: return "backend timed out: " + error.display();
    }
    return error.display();
}

}  // namespace plenko
