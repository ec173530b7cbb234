/*
 * Follows the board's log of received lines with a single index that the other methods advance
 * through next(), so a line passed over by one is gone for all.
 */
#include "testing/src/board/board_reader.hpp"

namespace plenko::testing {

std::optional<BoardReader::Line> BoardReader::next(Clock::duration timeout) {
    auto line = board_.received_line(next_, timeout);
    // After a time-out the index stays, so the next call waits for the same line.
    if (line) {
        ++next_;
    }
    return line;
}

std::optional<BoardReader::Line> BoardReader::next_session_line(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // One deadline covers all rounds, so skipped lines do not extend the wait.
        auto line = next(deadline - Clock::now());
        if (!line || line->text != "C,1") {
            return line;
        }
        ++enables_;
    }
}

bool BoardReader::pass_handshake(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    int settings = 0;
    while (settings < 2) {
        const auto line = next(deadline - Clock::now());
        if (!line) {
            return false;
        }
        settings += line->text.starts_with("C,SETCONF,") ? 1 : 0;
    }
    return true;
}

}  // namespace plenko::testing
