/*
 * Runs the board as one thread around poll(), which alone touches the sockets once construction is
 * over. Other threads leave rules, timed bytes and chores in members guarded by mutex_ and
 * interrupt the poll through an eventfd. Received bytes are cut into lines, matched against the
 * rules and turned into entries of outgoing_, which is ordered by due time and written out at the
 * top of each round. Changes that callers wait for are announced through changed_, while the two
 * line logs do their own waiting.
 */
#include "testing/src/board/scripted_board.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/src/must.hpp"
#include "testing/src/terminal/pseudo_terminal.hpp"

namespace plenko::testing {

namespace {

[[noreturn]] void fail_setup(const char* what) {
    std::fprintf(stderr, "scripted board: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

ScriptedBoard::Step ScriptedBoard::line(std::string text, std::chrono::milliseconds delay) {
    text += '\n';
    return Step{std::move(text), delay};
}

ScriptedBoard::Step ScriptedBoard::raw(std::string bytes, std::chrono::milliseconds delay) {
    return Step{std::move(bytes), delay};
}

// Everything the thread uses is set up before it starts on the last line, because it reads the
// sockets without a lock.
ScriptedBoard::ScriptedBoard(Link link, Acks acks)
    : link_(link), acks_(acks), wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wakeup_.valid()) {
        fail_setup("eventfd");
    }
    switch (link_) {
        case Link::Tcp: {
            // Port 0 lets the kernel choose a free port; getsockname then reads it back, and port_
            // keeps it for listen_again().
            auto listener = listen_on(0);
            if (!listener) {
                fail_setup(listener.error().c_str());
            }
            listener_ = std::move(*listener);
            sockaddr_in address{};
            socklen_t length = sizeof address;
            if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                fail_setup("getsockname");
            }
            port_ = ntohs(address.sin_port);
            break;
        }
        case Link::PseudoTerminal: {
            auto line = must(PseudoTerminal::open(PseudoTerminal::LineMode::Raw));
            device_path_ = line.device_path();
            connection_ = line.take_master();
            pty_slave_ = line.take_device();
            // A pseudo-terminal counts as connected from the start, so wait_for_connections(1)
            // returns at once.
            connections_ = 1;
            break;
        }
    }
    thread_ = std::thread(&ScriptedBoard::run, this);
}

// The order matters: stopping_ is set first, then callers blocked in ask_for() are released, and
// the wake-up ends a poll that may have no time-out, without which join() could wait forever.
ScriptedBoard::~ScriptedBoard() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    wake();
    thread_.join();
}

std::string ScriptedBoard::addr() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void ScriptedBoard::answer(Match match, std::string text, std::vector<Step> steps) {
    const std::lock_guard lock(mutex_);
    rules_.push_back(Rule{match, std::move(text), std::move(steps)});
}

void ScriptedBoard::answer(std::string received_line, const std::vector<std::string>& lines) {
    std::vector<Step> steps;
    steps.reserve(lines.size());
    for (const auto& text : lines) {
        // All steps have no delay and so share one due time; the multimap keeps entries with equal
        // keys in the order they were inserted, which preserves the order of the lines.
        steps.push_back(line(text));
    }
    answer(Match::Equals, std::move(received_line), std::move(steps));
}

void ScriptedBoard::clear_answers() {
    const std::lock_guard lock(mutex_);
    rules_.clear();
}

void ScriptedBoard::send_line(std::string text, std::chrono::milliseconds delay) {
    text += '\n';
    send_raw(std::move(text), delay);
}

void ScriptedBoard::send_raw(std::string bytes, std::chrono::milliseconds delay) {
    {
        const std::lock_guard lock(mutex_);
        outgoing_.emplace(Clock::now() + delay, std::move(bytes));
    }
    // The thread may be sleeping until a later due time, or without any, and has to work out its
    // time-out again.
    wake();
}

std::expected<UniqueFd, std::string> ScriptedBoard::listen_on(std::uint16_t port) const {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return std::unexpected(std::string("socket"));
    }
    // The connections of a board that was switched off may linger in TIME_WAIT on its port;
    // they must not keep it from listening there again.
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // While one connection is open the listener is not polled, so further peers wait in this
    // backlog until the board accepts them.
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        return std::unexpected("listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    }
    return listener;
}

void ScriptedBoard::ask_for(Chore chore) {
    std::unique_lock lock(mutex_);
    chores_.push_back(chore);
    // The ticket is the chore's position among all ever asked for. If two were asked for before,
    // this one gets 3 and its caller waits until chores_done_ reaches 3. Waking with the mutex
    // held is fine because wake() does not lock it.
    const std::size_t ticket = ++chores_asked_;
    wake();
    // Once stopping_ is set the thread may leave without doing the chore, so waiting for the
    // ticket alone could block forever.
    changed_.wait(lock, [&] { return chores_done_ >= ticket || stopping_; });
}

void ScriptedBoard::close_connection() {
    ask_for(Chore::CloseConnection);
}

void ScriptedBoard::stop_listening() {
    ask_for(Chore::StopListening);
}

std::expected<void, std::string> ScriptedBoard::listen_again() {
    ask_for(Chore::ListenAgain);
    const std::lock_guard lock(mutex_);
    if (!listen_error_.empty()) {
        return std::unexpected(listen_error_);
    }
    return {};
}

bool ScriptedBoard::wait_until_sent(Clock::duration timeout) const {
    // The moment is fixed at the call, so bytes due later do not prolong the wait. sending_ covers
    // those already taken from outgoing_ but not yet fully written, when the queue alone would
    // look finished.
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return !sending_ && (outgoing_.empty() || outgoing_.begin()->first > now); });
}

std::vector<std::string> ScriptedBoard::received() const {
    return received_.texts();
}

std::size_t ScriptedBoard::connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptedBoard::wait_until(const std::function<bool(const std::vector<std::string>&)>& condition,
                               Clock::duration timeout) const {
    return received_.wait_until(
        [&condition](const std::vector<LineLog::Line>& lines) {
            std::vector<std::string> texts;
            texts.reserve(lines.size());
            for (const auto& line : lines) {
                texts.push_back(line.text);
            }
            return condition(texts);
        },
        timeout);
}

bool ScriptedBoard::wait_for_connections(std::size_t count, Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    // The count only grows, so a connection that has closed in the meantime still satisfies the
    // wait.
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

// The eventfd stays readable until the thread reads it, so a wake-up that comes just before the
// poll is not lost.
void ScriptedBoard::wake() const {
    const std::uint64_t one = 1;
    // The counter can only overflow after 2^64 wake-ups; a failed write changes nothing then.
    static_cast<void>(::write(wakeup_.get(), &one, sizeof one));
}

void ScriptedBoard::do_chores() {
    std::deque<Chore> chores;
    {
        const std::lock_guard lock(mutex_);
        // The chores are taken out under the lock and done without it, because disconnect() locks
        // the same mutex, which is not recursive.
        chores.swap(chores_);
    }
    if (chores.empty()) {
        return;
    }
    std::string listen_error;
    for (const Chore chore : chores) {
        switch (chore) {
            case Chore::CloseConnection: disconnect(); break;
            case Chore::StopListening:
                disconnect();
                listener_.reset();
                break;
            case Chore::ListenAgain: {
                if (link_ != Link::Tcp) {
                    listen_error = "a board on a pseudo-terminal does not listen";
                    break;
                }
                // A board that still listens counts as success and leaves no error.
                if (listener_.valid()) {
                    break;
                }
                auto listener = listen_on(port_);
                listen_error = listener ? "" : listener.error();
                if (listener) {
                    listener_ = std::move(*listener);
                }
                break;
            }
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // Counting the whole batch at once releases every caller whose ticket lies in it. The
        // error is stored under the same lock, so listen_again() finds it when its wait ends.
        chores_done_ += chores.size();
        listen_error_ = std::move(listen_error);
    }
    changed_.notify_all();
}

void ScriptedBoard::run() {
    for (;;) {
        send_due(Clock::now());
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        // A close drops what is still queued, so a caller that needs its bytes delivered first
        // calls wait_until_sent() before asking for one.
        do_chores();

        std::array<pollfd, 2> watched{};
        watched[0] = pollfd{.fd = wakeup_.get(), .events = POLLIN, .revents = 0};
        nfds_t count = 1;
        // The second slot holds the connection or, without one, the listener. This is what limits
        // the board to one peer at a time.
        if (connection_.valid()) {
            watched[count++] = pollfd{.fd = connection_.get(), .events = POLLIN, .revents = 0};
        } else if (listener_.valid()) {
            watched[count++] = pollfd{.fd = listener_.get(), .events = POLLIN, .revents = 0};
        }
        if (::poll(watched.data(), count, poll_timeout_ms(Clock::now())) < 0) {
            continue;  // EINTR; anything else would repeat at once and show in the test
        }
        if (watched[0].revents != 0) {
            std::uint64_t counter = 0;
            // Reading resets the counter to zero; otherwise every later poll would return at once.
            static_cast<void>(::read(wakeup_.get(), &counter, sizeof counter));
        }
        // Any event counts, a hang-up or an error too: the read in receive() then fails or returns
        // zero and ends the connection.
        if (count == 2 && watched[1].revents != 0) {
            if (connection_.valid()) {
                receive();
            } else {
                accept_connection();
            }
        }
    }
}

int ScriptedBoard::poll_timeout_ms(Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    // Without a connection nothing can be sent, and a time-out for overdue bytes would make the
    // loop spin, so the poll waits for an event instead.
    if (!connection_.valid() || outgoing_.empty()) {
        return -1;
    }
    // Rounding up avoids spinning shortly before the due time: 0.3 ms left becomes 1, not 0.
    // Overdue entries give a negative wait, which the clamp turns into 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(outgoing_.begin()->first - now).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
}

void ScriptedBoard::accept_connection() {
    const int socket = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
        return;
    }
    connection_.reset(socket);
    // The board's own lines leave at once, each in its own segment, as a board's firmware
    // writes them; the peer's side keeps the system's defaults.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        const std::lock_guard lock(mutex_);
        ++connections_;
    }
    changed_.notify_all();
}

void ScriptedBoard::receive() {
    std::array<char, 4096> chunk{};
    const ssize_t count = ::read(connection_.get(), chunk.data(), chunk.size());
    if (count <= 0) {
        disconnect();
        return;
    }
    // All lines completed by this read share one moment, from which the delays of their answers
    // count.
    const auto now = Clock::now();
    if (link_ == Link::Tcp && acks_ == Acks::Immediate) {
        // Linux falls back to delayed acknowledgements after a while; asking again after every
        // read keeps them immediate.
        const int on = 1;
        ::setsockopt(connection_.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    // Bytes after the last line feed stay for the next read: "C,1\nC,ST" yields the line "C,1" and
    // keeps "C,ST", which a following "ART\n" completes to "C,START".
    partial_line_.append(chunk.data(), static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (auto end = partial_line_.find('\n'); end != std::string::npos;
         end = partial_line_.find('\n', start)) {
        on_line(partial_line_.substr(start, end - start), now);
        start = end + 1;
    }
    partial_line_.erase(0, start);
}

void ScriptedBoard::on_line(std::string line, Clock::time_point now) {
    {
        const std::lock_guard lock(mutex_);
        const auto rule = std::ranges::find_if(rules_, [&](const Rule& candidate) {
            switch (candidate.match) {
                case Match::Equals: return line == candidate.text;
                case Match::StartsWith: return line.starts_with(candidate.text);
            }
            return false;
        });
        if (rule != rules_.end()) {
            auto when = now;
            for (const auto& step : rule->steps) {
                // Delays add up: steps of 100 ms and 50 ms leave 100 ms and 150 ms after the line
                // was read.
                when += step.delay;
                // The bytes are copied because the rule stays in place and may answer again.
                outgoing_.emplace(when, step.bytes);
            }
        }
    }
    // Recorded once its answer is scheduled, so a test that saw the line knows the answer comes.
    received_.add(std::move(line), now);
}

void ScriptedBoard::send_due(Clock::time_point now) {
    if (!connection_.valid()) {
        return;
    }
    std::vector<std::string> due;
    {
        const std::lock_guard lock(mutex_);
        // upper_bound also takes the entries due exactly now.
        const auto end = outgoing_.upper_bound(now);
        for (auto item = outgoing_.begin(); item != end; ++item) {
            due.push_back(std::move(item->second));
        }
        outgoing_.erase(outgoing_.begin(), end);
        // Set under the same lock that empties the queue, so wait_until_sent() cannot see the gap
        // between taking the bytes and writing them.
        sending_ = !due.empty();
    }
    if (due.empty()) {
        return;
    }
    // Written without the lock, so a peer that reads slowly does not block threads that add rules
    // or schedule bytes.
    write_all(due);
    {
        const std::lock_guard lock(mutex_);
        sending_ = false;
    }
    changed_.notify_all();
}

void ScriptedBoard::write_all(const std::vector<std::string>& due) {
    for (const auto& bytes : due) {
        sent_.add(bytes.ends_with('\n') ? bytes.substr(0, bytes.size() - 1) : bytes, Clock::now());
        std::string_view rest = bytes;
        while (!rest.empty()) {
            // The pseudo-terminal needs write(), as send() works on sockets only. MSG_NOSIGNAL
            // turns a write to a closed connection into an error instead of a SIGPIPE that would
            // end the test program.
            const ssize_t written = link_ == Link::Tcp
                                        ? ::send(connection_.get(), rest.data(), rest.size(), MSG_NOSIGNAL)
                                        : ::write(connection_.get(), rest.data(), rest.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // The rest of this batch is dropped with the connection, so it cannot reach the
                // next peer.
                disconnect();
                return;
            }
            // A write may take only part of the bytes; the loop goes on with the remainder.
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

void ScriptedBoard::disconnect() {
    // Returning here also leaves the queue alone, which lets bytes scheduled before a connection
    // exists wait for it.
    if (!connection_.valid()) {
        return;
    }
    // Shutting down the sending side first makes the peer read an orderly end of stream even
    // when bytes it sent are still unread here (a bare close would answer them with a reset).
    if (link_ == Link::Tcp) {
        ::shutdown(connection_.get(), SHUT_WR);
    }
    connection_.reset();
    pty_slave_.reset();
    // Half a line from this connection must not be joined to the first bytes of the next one.
    partial_line_.clear();
    const std::lock_guard lock(mutex_);
    // Answers still scheduled were meant for the peer that is gone.
    outgoing_.clear();
}

}  // namespace plenko::testing
