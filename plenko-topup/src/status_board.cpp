/*
 * Holds one ServiceStatus that the recording methods change and line() formats, all under the same
 * mutex.
 */
#include "plenko-topup/src/status_board.hpp"

namespace plenko {

StatusBoard::StatusBoard() {
    status_.link_name = "reader";
    status_.activity = "top-up";
}

void StatusBoard::reader_lost() {
    const std::lock_guard lock(mutex_);
    status_.link = ServiceStatus::Link::Lost;
}

void StatusBoard::reader_back() {
    const std::lock_guard lock(mutex_);
    status_.link = ServiceStatus::Link::Connected;
}

void StatusBoard::backend_answered(WallTime at) {
    const std::lock_guard lock(mutex_);
    status_.backend = ServiceStatus::Backend::Ok;
    status_.backend_since = at;
}

void StatusBoard::backend_unreachable(WallTime at) {
    const std::lock_guard lock(mutex_);
    // Only the change to Unreachable sets the time: failures at 10:31 and 10:32 keep 10:31. After
    // an answer at 10:33, a failure at 10:34 counts from 10:34.
    if (status_.backend != ServiceStatus::Backend::Unreachable) {
        status_.backend = ServiceStatus::Backend::Unreachable;
        status_.backend_since = at;
    }
}

void StatusBoard::topup_ended(std::string_view state, WallTime at) {
    const std::lock_guard lock(mutex_);
    status_.last_outcome = std::string(state);
    status_.last_at = at;
}

std::string StatusBoard::line() const {
    ServiceStatus copy;
    {
        // The lock covers the copy alone, so a recording thread does not wait while the text is
        // formatted.
        const std::lock_guard lock(mutex_);
        copy = status_;
    }
    return format_status_line(copy);
}

}  // namespace plenko
