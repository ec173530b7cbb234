#pragma once

// Runs a program to its end as a child process, for tests of a program's command line, start-up
// and exit and for start-up benchmarks: its standard output and standard error are collected,
// its wait status and time kept.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "testing/src/process/child_program.hpp"

namespace plenko::testing {

struct ProgramRun {
    // The wait status (see exit_code() and describe_wait_status()); nothing when the program
    // could not be started, which `standard_error` then says.
    std::optional<int> wait_status;
    bool timed_out = false;  // still running at the limit, and killed
    std::string standard_output;
    std::string standard_error;
    std::chrono::steady_clock::duration elapsed{};
    std::optional<long> peak_resident_kib;

    // The exit code of a program that ended by itself; nothing otherwise.
    [[nodiscard]] std::optional<int> exit_code() const {
        return wait_status ? testing::exit_code(*wait_status) : std::nullopt;
    }
    // How the program ended, for a failure message.
    [[nodiscard]] std::string ending() const {
        return wait_status ? describe_wait_status(*wait_status) : "not started";
    }
};

// For a test that acts on the running program: called on a thread of its own once the program
// has started, with its process id.
using WhileRunning = std::function<void(pid_t)>;

// Starts the program as `options` say (whatever their kind of output, the two streams are
// collected apart), reads both to the end and waits for it. A child still running at `limit` is
// killed. `while_running`, when given, is waited for before the program is reaped, so that the
// process id it was given cannot belong to another process meanwhile.
[[nodiscard]] ProgramRun run_program(ChildOptions options, const WhileRunning& while_running = {},
                                     std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace plenko::testing
