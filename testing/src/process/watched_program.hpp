#pragma once

// A program of this build (the daemon, typically) as a child process for the end-to-end tests
// and the benchmarks. Its standard error is read line by line on a thread of its own, so that a
// caller can wait for a line instead of sleeping; every line keeps the moment it was read. The
// child is killed (SIGKILL) and reaped when the object goes, whatever state it is in.
//
//     WatchedProgram daemon({.binary = PLENKO_MDB_BINARY, .environment = {{"PLENKO_CONFIG", path}}});
//     ASSERT_TRUE(daemon.wait_for_line("cycle: Committed", 10s));

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "testing/src/lines/line_log.hpp"
#include "testing/src/process/child_program.hpp"

namespace plenko::testing {

class WatchedProgram {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string binary;
        // Set in the child's environment on top of the parent's; nothing as a value removes
        // the variable. "PLENKO_CONFIG" is removed unless it is named here: each test names its
        // configuration.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        // The child's working directory; empty keeps the parent's.
        std::string working_directory;
    };

    using Line = LineLog::Line;

    // Starts the program (through the test emulator of a cross-build) with standard input and
    // output on /dev/null and standard error on a pipe. A program that cannot be started aborts
    // the caller with a message: nothing could be tested or measured.
    explicit WatchedProgram(const Options& options);
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;
    ~WatchedProgram();

    [[nodiscard]] pid_t pid() const noexcept { return program_.pid(); }
    [[nodiscard]] Clock::time_point started_at() const noexcept { return started_at_; }

    // Every complete line of standard error so far, without line feeds.
    [[nodiscard]] std::vector<Line> lines() const { return log_.lines(); }
    [[nodiscard]] std::vector<std::string> texts() const { return log_.texts(); }

    // True as soon as some line, earlier or later, equals `text` or satisfies `matches`.
    [[nodiscard]] bool wait_for_line(std::string_view text, Clock::duration timeout) const {
        return log_.wait_for_line(text, timeout);
    }
    [[nodiscard]] bool wait_for_line(const std::function<bool(std::string_view)>& matches,
                                     Clock::duration timeout) const {
        return log_.wait_for_line(matches, timeout);
    }
    // Waits until `condition` holds for all lines read so far.
    [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<Line>&)>& condition,
                                  Clock::duration timeout) const {
        return log_.wait_until(condition, timeout);
    }

    // The exit status once the program has ended by itself within `timeout`, as a shell reports
    // it (the exit code, or 128 + the signal's number); nothing while it still runs. Once it
    // has ended, standard error has been read to its end.
    [[nodiscard]] std::optional<int> wait_for_exit(Clock::duration timeout);
    [[nodiscard]] bool running();

private:
    void read_standard_error();

    Clock::time_point started_at_;
    ChildProgram program_;
    UniqueFd wakeup_;  // an eventfd that stops the reading thread
    LineLog log_;
    std::thread reader_;
};

}  // namespace plenko::testing
