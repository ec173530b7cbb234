#pragma once

// The lines a scripted board received, taken in order by one reader as the machine behind the
// board would take them, with the moment each was read. Lines of earlier connections stay in
// order before those of later ones.

#include <chrono>
#include <cstddef>
#include <optional>

#include "testing/src/board/scripted_board.hpp"
#include "testing/src/lines/line_log.hpp"

namespace plenko::testing {

class BoardReader {
public:
    using Clock = std::chrono::steady_clock;
    using Line = LineLog::Line;

    // Starts after the lines received so far.
    explicit BoardReader(const ScriptedBoard& board) : board_(board), next_(board.received_count()) {}

    // The next line, or nothing when none came within `timeout`.
    [[nodiscard]] std::optional<Line> next(Clock::duration timeout);
    // The next line that is not "C,1", the enabling at the start of every cycle (most of them
    // without a card).
    [[nodiscard]] std::optional<Line> next_session_line(Clock::duration timeout);
    // Passes over the lines up to both settings of the money format, which the board answers by
    // its rules: the end of a handshake on a new link. False when they did not both come in time.
    [[nodiscard]] bool pass_handshake(Clock::duration timeout);

    // "C,1" lines passed over by next_session_line so far.
    [[nodiscard]] std::size_t enables_seen() const noexcept { return enables_; }

private:
    const ScriptedBoard& board_;
    std::size_t next_;
    std::size_t enables_ = 0;
};

}  // namespace plenko::testing
