#pragma once

// Runs the built plenko-topup as a child process with a chosen environment and working
// directory, and collects its exit status and standard error.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace plenko::test {

struct ProgramRun {
    // The exit status, or nothing when the child was killed by a signal or had to be killed.
    std::optional<int> exit_status;
    int signal = 0;
    bool timed_out = false;
    std::string standard_error;
    std::chrono::steady_clock::duration elapsed{};
};

struct ProgramLaunch {
    std::string working_directory;
    // Set (or, with nothing, removed from) the test's own environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::chrono::seconds limit{60};
    // When set, runs on a thread of its own once the program has started, with its process id,
    // for a test that acts on the running program; run_program waits for it to return.
    std::function<void(pid_t)> while_running;
};

// Starts the program, reads its standard error to the end and waits for it. A child still
// running at `limit` is killed and reported as timed out.
[[nodiscard]] ProgramRun run_program(const std::string& program, const ProgramLaunch& launch);

}  // namespace plenko::test
