#pragma once

// The kiosk's one line of status for the service manager, kept where both threads reach it:
// the worker records how the reader, the backend and the last top-up are doing, and the UI
// thread, which talks to the service manager, reads the line whenever it reports.

#include <mutex>
#include <string>
#include <string_view>

#include "plenko-core/src/ops/status_line.hpp"

namespace plenko {

class StatusBoard {
public:
    using WallTime = ServiceStatus::WallTime;

    // Reader connected, backend not asked yet, no top-up yet.
    StatusBoard();

    // Any thread.
    void reader_lost();
    void reader_back();
    // The backend answered (also a refusal: it is reachable and working).
    void backend_answered(WallTime at);
    // The backend could not be reached or failed; the time of the first such failure is kept.
    void backend_unreachable(WallTime at);
    void topup_ended(std::string_view state, WallTime at);

    // For example "reader connected · backend ok 10:31:02 · last top-up succeeded 10:29:40".
    [[nodiscard]] std::string line() const;

private:
    mutable std::mutex mutex_;
    ServiceStatus status_;  // guarded by mutex_
};

}  // namespace plenko
