#pragma once

// The daemon's standard error as the soak reads it, cycle by cycle: after each cycle the lines
// written since the last one must be exactly those the cycle's course calls for. Empty polls
// ("cycle: NoCard" without a card) are passed over, since their number depends only on timing.

#include <chrono>
#include <cstddef>
#include <map>
#include <regex>
#include <string>

#include "testing/src/process/watched_program.hpp"

namespace plenko::soak {

class ReportLines {
public:
    using Clock = std::chrono::steady_clock;

    // Waits until the daemon's lines since the last match, each followed by a line feed, match
    // `pattern` as a whole, and moves past them. On a mismatch within `patience` the lines seen
    // are moved past all the same and described in `seen`.
    [[nodiscard]] bool expect(const testing::WatchedProgram& daemon, const std::regex& pattern,
                              Clock::duration patience, std::string& seen);

    // A new daemon process writes from its first line on.
    void restart() noexcept { cursor_ = 0; }

    // The matched lines by kind: "cycle: <outcome>", or "error: " and the error's first word.
    [[nodiscard]] const std::map<std::string, std::size_t>& tally() const noexcept { return tally_; }

private:
    std::size_t cursor_ = 0;
    std::map<std::string, std::size_t> tally_;
};

}  // namespace plenko::soak
