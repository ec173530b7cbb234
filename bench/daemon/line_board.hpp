#pragma once

// The MDB interface board as the harness plays it: a TCP listener on 127.0.0.1 that the
// daemon connects to, driven step by step from the harness's own thread. Unlike the scripted
// board of the tests it answers nothing by itself, so the harness knows the exact moment each
// line left and arrived.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/src/lines/line_log.hpp"

namespace plenko::bench {

class LineBoard {
public:
    using Clock = std::chrono::steady_clock;

    // A line without its line feed, and when it was read.
    using Received = testing::LineLog::Line;

    // Whether the board acknowledges what it receives at once or, like most TCP stacks, a
    // little later. The daemon's link keeps Nagle's algorithm, so with delayed acknowledgements
    // a line of the daemon's that follows an unanswered one ("C,START" after "C,1") waits for
    // the acknowledgement, up to 40 ms on Linux.
    enum class Acks : std::uint8_t { Delayed, Immediate };

    // Listens on an ephemeral port; a failure aborts the harness with a message.
    explicit LineBoard(Acks acks = Acks::Delayed);
    LineBoard(const LineBoard&) = delete;
    LineBoard& operator=(const LineBoard&) = delete;
    ~LineBoard();

    [[nodiscard]] std::string addr() const;

    // Waits for the daemon's next connection; one still open is closed first.
    [[nodiscard]] bool accept(Clock::duration timeout);
    // Closes the link from the board's side, as a board that resets or a pulled cable does;
    // lines not read yet are dropped.
    void hang_up();
    // Accepts the daemon's next connection and confirms the money format on it.
    [[nodiscard]] bool relink(Clock::duration timeout);
    // Confirms the two money-format settings as they come; false when the daemon did not ask
    // for both in time.
    [[nodiscard]] bool confirm_money_format(Clock::duration timeout);

    // The next line, or nothing when none came within `timeout` or the link closed.
    [[nodiscard]] std::optional<Received> read_line(Clock::duration timeout);
    // The next line that is not "C,1" (the start of a cycle without a card).
    [[nodiscard]] std::optional<Received> read_session_line(Clock::duration timeout);
    // Writes the line and a line feed in one write; returns the moment just before the write.
    Clock::time_point write_line(std::string_view text);

    // "C,1" lines skipped by read_session_line so far.
    [[nodiscard]] std::size_t enables_seen() const noexcept { return enables_; }

private:
    Acks acks_;
    int listener_ = -1;
    int connection_ = -1;
    unsigned short port_ = 0;
    std::string buffer_;
    Clock::time_point buffer_read_at_;
    std::size_t enables_ = 0;
};

}  // namespace plenko::bench
