#pragma once

// A program run as a child process by a test, a benchmark or the simulator (plenko-mdb,
// plenko-topup, plenko-sim itself). What it writes comes back through one pipe, read as lines;
// its end is watched through a pidfd, so an owner with an event loop can poll both. The child
// gets a process group of its own, so that a Ctrl-C at the terminal reaches only its parent,
// which stops it in order; and it is told to end (SIGTERM) should the thread that started it die
// first. It starts with default signal handling and none of the parent's other descriptors.
//
//     auto program = ChildProgram::start({.binary = PLENKO_MDB_BINARY,
//                                         .environment = {{"PLENKO_CONFIG", path}}});
//     ... poll program->output_fd() and program->exit_fd(), then program->read_lines() ...
//
// How a wait status reads ("exit status: 1", "signal: 15 (SIGTERM)") is plenko's one notation,
// describe_wait_status() from process/child_process.hpp.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/process/child_process.hpp"

namespace plenko::testing {

struct ChildOptions {
    enum class Input : std::uint8_t { Null, Pipe };
    enum class Output : std::uint8_t {
        Merged,             // standard output and standard error both into the pipe
        StandardErrorOnly,  // standard error into the pipe, standard output to /dev/null
        Separate,           // standard error into the pipe, standard output into a second one
    };
    // A program of this build is started through the emulator that runs the tests under a
    // cross-build (empty in a native build); any other program is started directly.
    enum class Launch : std::uint8_t { Direct, ThroughTestEmulator };

    std::string binary;
    std::vector<std::string> arguments;  // after the program's name
    // Set on top of the parent's environment; nothing as the value removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::string working_directory;  // empty: the parent's
    Input input = Input::Null;
    Output output = Output::Merged;
    Launch launch = Launch::Direct;
};

class ChildProgram {
public:
    // Starts the program. Fails when the binary is not an executable file or the process cannot
    // be created; a failure inside the new process shows as exit status 127 and a line of output.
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

    // Reads whatever output is waiting and returns it as it came.
    [[nodiscard]] std::string read_output();
    // Reads whatever output is waiting and returns the complete lines, without line ends. At
    // the end of the output an unterminated last piece is returned as a line too.
    [[nodiscard]] std::vector<std::string> read_lines();
    [[nodiscard]] bool output_ended() const noexcept { return output_ended_; }

    // Output::Separate only: the standard output's pipe, read as it came.
    [[nodiscard]] int standard_output_fd() const noexcept { return standard_output_.get(); }
    [[nodiscard]] std::string read_standard_output();
    // True at once for the other kinds of output.
    [[nodiscard]] bool standard_output_ended() const noexcept { return standard_output_ended_; }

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
    // Kills the program at once (SIGKILL) and reaps it; returns the wait status.
    int kill();
    // Sends one signal to the program, if it still runs.
    void signal(int number) const;

    // The program's peak resident memory in KiB, once it has been reaped.
    [[nodiscard]] std::optional<long> peak_resident_kib() const noexcept { return peak_resident_kib_; }

private:
    ChildProgram(pid_t pid, UniqueFd output, UniqueFd standard_output, UniqueFd exit, UniqueFd input);
    [[nodiscard]] std::optional<int> reap(int options);

    pid_t pid_;
    UniqueFd output_;
    UniqueFd standard_output_;
    UniqueFd exit_;
    UniqueFd input_;
    std::string pending_;
    bool output_ended_ = false;
    bool standard_output_ended_;
    std::optional<int> status_;
    std::optional<long> peak_resident_kib_;
};

// The exit code of a program that ended by itself; nothing when a signal ended it.
[[nodiscard]] std::optional<int> exit_code(int wait_status) noexcept;
// The status as a shell reports it: the exit code, or 128 + the number of the ending signal.
[[nodiscard]] int shell_status(int wait_status) noexcept;

}  // namespace plenko::testing
