#pragma once

// A stand-in for the MDB interface board, for tests and the simulator. It is a real peer: it
// listens on 127.0.0.1 (an ephemeral port) or owns a pseudo-terminal, runs on a thread of its
// own, answers received lines by rules, sends lines or raw bytes when asked, and records every
// line it received so that a test can wait for one.
//
//     ScriptedBoard board(ScriptedBoard::Link::Tcp);
//     board.answer("C,SETCONF,mdb-decimal-places=2", {"c,STATUS,IDLE", "c,SET,OK"});
//     board.answer(ScriptedBoard::Match::StartsWith, "C,START,",
//                  {ScriptedBoard::line("c,STATUS,VEND,1.50,12", 100ms)});
//     ... connect to board.addr() ...
//     ASSERT_TRUE(board.wait_for_line("C,VEND,1.50", 5s));
//
// Over TCP the board accepts one connection at a time and, once it is closed by either side,
// the next one, so a program under test may reconnect during its life; it can also be switched
// off for a while, refusing connections, and on again on the same port. Over a pseudo-terminal
// the program opens device_path(); the board keeps the line raw and open for its whole life.
//
// Every member function may be called from any thread. Nothing here sleeps: delays are kept by
// the board's own thread, and the waits block on a condition variable until the condition holds
// or the time-out passes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "testing/src/lines/line_log.hpp"

namespace plenko::testing {

class ScriptedBoard {
public:
    using Clock = std::chrono::steady_clock;

    enum class Link : std::uint8_t { Tcp, PseudoTerminal };
    enum class Match : std::uint8_t { Equals, StartsWith };
    // Whether the board acknowledges what it receives over TCP at once or, like most TCP
    // stacks, a little later. The daemon's link keeps Nagle's algorithm, so with delayed
    // acknowledgements a line of the daemon's that follows an unanswered one ("C,START" after
    // "C,1") waits for the acknowledgement, up to 40 ms on Linux.
    enum class Acks : std::uint8_t { Delayed, Immediate };

    // Bytes the board sends, `delay` after the previous step of the same answer, or after the
    // line that triggered the answer for its first step.
    struct Step {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };
    // A line: the text followed by a line feed.
    [[nodiscard]] static Step line(std::string text, std::chrono::milliseconds delay = {});
    // Bytes exactly as given, for partial lines, carriage returns or garbage.
    [[nodiscard]] static Step raw(std::string bytes, std::chrono::milliseconds delay = {});

    // Starts listening or opens the pseudo-terminal, and starts the board's thread. A board
    // that cannot be set up aborts the program with a message: nothing could be tested.
    explicit ScriptedBoard(Link link, Acks acks = Acks::Delayed);
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;
    ~ScriptedBoard();

    // TCP: the listening port and "127.0.0.1:<port>".
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    [[nodiscard]] std::string addr() const;
    // Pseudo-terminal: the path of the device the program under test opens.
    [[nodiscard]] const std::string& device_path() const noexcept { return device_path_; }

    // When a received line (without its line feed) matches, the board sends the steps. Rules
    // are tried in the order they were added; the first match answers, and a line that
    // matches none gets no answer.
    void answer(Match match, std::string text, std::vector<Step> steps);
    // The common case: a line equal to `received_line` is answered at once with `lines`.
    void answer(std::string received_line, const std::vector<std::string>& lines);
    void clear_answers();

    // Sends now, or `delay` from now. With no connection yet, the bytes wait for the next one.
    void send_line(std::string text, std::chrono::milliseconds delay = {});
    void send_raw(std::string bytes, std::chrono::milliseconds delay = {});

    // Ends the current connection in order (the peer reads end of stream) and drops whatever
    // was still scheduled for it; returns once it is closed. Over TCP the board then waits for
    // the next connection; a pseudo-terminal is hung up for good. Without a connection it does
    // nothing, so wait_for_connections() first when the peer has only just connected.
    void close_connection();

    // TCP only: the board switched off, or restarting. Ends the current connection as
    // close_connection() does and stops listening, so that connecting is refused; returns once
    // that is done. listen_again() takes connections on the same port again; its error says
    // why the port could not be bound (another socket took it meanwhile).
    void stop_listening();
    [[nodiscard]] std::expected<void, std::string> listen_again();

    // Waits until everything due to be sent by now has been written to the connection; false
    // when the time-out passed first (also when there is no connection to send it on).
    [[nodiscard]] bool wait_until_sent(Clock::duration timeout) const;

    // Every line received so far over all connections, in order, without line feeds.
    [[nodiscard]] std::vector<std::string> received() const;
    // Connections accepted so far (always 1 for a pseudo-terminal).
    [[nodiscard]] std::size_t connections() const;

    // True as soon as a received line, earlier or later, is equal to `text` or satisfies
    // `matches`; false when the time-out passed first.
    [[nodiscard]] bool wait_for_line(std::string_view text, Clock::duration timeout) const {
        return received_.wait_for_line(text, timeout);
    }
    [[nodiscard]] bool wait_for_line(const std::function<bool(std::string_view)>& matches,
                                     Clock::duration timeout) const {
        return received_.wait_for_line(matches, timeout);
    }
    // The general form: waits until `condition` holds for all lines received so far.
    [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<std::string>&)>& condition,
                                  Clock::duration timeout) const;
    [[nodiscard]] bool wait_for_connections(std::size_t count, Clock::duration timeout) const;

    // For a caller that follows the traffic in order, as a machine does, and times it: the
    // line received, or sent (each step of an answer or a send, without its line feed), with
    // the number `index` over all connections, from 0, once it is there; nothing after the
    // time-out. A received line keeps the moment it was read, a sent one the moment just
    // before it was written.
    [[nodiscard]] std::optional<LineLog::Line> received_line(std::size_t index,
                                                             Clock::duration timeout) const {
        return received_.wait_for_line_at(index, timeout);
    }
    [[nodiscard]] std::optional<LineLog::Line> sent_line(std::size_t index, Clock::duration timeout) const {
        return sent_.wait_for_line_at(index, timeout);
    }
    [[nodiscard]] std::size_t received_count() const { return received_.size(); }
    [[nodiscard]] std::size_t sent_count() const { return sent_.size(); }

private:
    struct Rule {
        Match match;
        std::string text;
        std::vector<Step> steps;
    };

    // Work that needs the sockets, which belong to the board's thread; other threads ask for it
    // and wait until it is done.
    enum class Chore : std::uint8_t { CloseConnection, StopListening, ListenAgain };

    void run();
    void wake() const;
    void do_chores();
    void ask_for(Chore chore);
    [[nodiscard]] std::expected<UniqueFd, std::string> listen_on(std::uint16_t port) const;
    void accept_connection();
    void receive();
    void on_line(std::string line, Clock::time_point now);
    void send_due(Clock::time_point now);
    void write_all(const std::vector<std::string>& due);
    void disconnect();
    [[nodiscard]] int poll_timeout_ms(Clock::time_point now) const;

    const Link link_;
    const Acks acks_;
    std::uint16_t port_ = 0;
    std::string device_path_;

    // Used by the board's thread only, after construction.
    UniqueFd listener_;
    UniqueFd connection_;  // the accepted socket, or the pseudo-terminal's master end
    UniqueFd pty_slave_;   // held so that the line stays raw and never reads as hung up
    UniqueFd wakeup_;      // an eventfd that interrupts the thread's poll
    std::string partial_line_;

    LineLog received_;
    LineLog sent_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Rule> rules_;
    std::multimap<Clock::time_point, std::string> outgoing_;
    std::size_t connections_ = 0;
    std::deque<Chore> chores_;
    std::size_t chores_asked_ = 0;
    std::size_t chores_done_ = 0;
    std::string listen_error_;  // of the last ListenAgain; empty when it succeeded
    bool sending_ = false;      // bytes were taken from outgoing_ and are being written
    bool stopping_ = false;

    std::thread thread_;
};

}  // namespace plenko::testing
