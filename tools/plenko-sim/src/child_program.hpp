#pragma once

// A program the simulator runs against itself (plenko-mdb or plenko-topup), and that the
// simulator's own tests run in turn (plenko-sim). Its standard output and error come back
// through one pipe as lines; its end is watched through a pidfd. The program gets a process
// group of its own, so that a Ctrl-C at the terminal reaches only the simulator, which then
// stops the program in order; and it is told to end should the simulator die first.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plenko-core/src/unique_fd.hpp"

namespace plenko::sim {

struct ChildOptions {
    enum class Input : std::uint8_t { Null, Pipe };

    std::string binary;
    std::vector<std::string> arguments;  // after the program's name
    // Set on top of the simulator's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    Input input = Input::Null;
};

class ChildProgram {
public:
    // Starts the program. Fails when the binary is not an executable file or the process cannot
    // be created; a failure inside the new process shows as exit status 127 and a log line.
    [[nodiscard]] static std::expected<ChildProgram, std::string> start(const ChildOptions& options);

    ChildProgram(ChildProgram&& other) noexcept;
    ChildProgram& operator=(ChildProgram&&) = delete;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    // Stops the program if it still runs.
    ~ChildProgram();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Readable when output is waiting or the output has ended (non-blocking).
    [[nodiscard]] int output_fd() const noexcept { return output_.get(); }
    // Readable once the program has ended.
    [[nodiscard]] int exit_fd() const noexcept { return exit_.get(); }

    // Reads whatever output is waiting and returns the complete lines, without line ends. At
    // the end of the output an unterminated last piece is returned as a line too.
    [[nodiscard]] std::vector<std::string> read_lines();
    [[nodiscard]] bool output_ended() const noexcept { return output_ended_; }

    // Writes to the program's standard input (Input::Pipe only); false when it cannot.
    [[nodiscard]] bool write_input(std::string_view text);
    void close_input() noexcept { input_.reset(); }

    // The wait status once the program has ended and was reaped; nothing while it runs.
    [[nodiscard]] std::optional<int> try_reap();
    // Waits for the program's end, at most `timeout`; the wait status, or nothing.
    [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // Asks the program to end (SIGTERM), waits up to `grace`, then kills it (SIGKILL); returns
    // the wait status. Does nothing more when it has ended already.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Sends one signal to the program, if it still runs.
    void signal(int number) const;

private:
    ChildProgram(pid_t pid, UniqueFd output, UniqueFd exit, UniqueFd input);

    pid_t pid_;
    UniqueFd output_;
    UniqueFd exit_;
    UniqueFd input_;
    std::string pending_;
    bool output_ended_ = false;
    std::optional<int> status_;
};

// "exit status 101" or "killed by signal 15 (Terminated)".
[[nodiscard]] std::string describe_wait_status(int status);

}  // namespace plenko::sim
