#pragma once

// Runs a built program as a child process with chosen arguments, environment and working
// directory, and collects its exit status, standard output and standard error.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plenko::test {

struct ProgramRun {
    // The exit status, or nothing when the child was killed by a signal or had to be killed.
    std::optional<int> exit_status;
    int signal = 0;
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
    std::chrono::steady_clock::duration elapsed{};
};

struct ProgramLaunch {
    std::vector<std::string> arguments;  // after the program's name
    std::string working_directory;
    // Set (or, with nothing, removed from) the test's own environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::chrono::seconds limit{60};
};

// Starts the program (a name without a slash is looked up in PATH) with standard input on /dev/null, reads its standard output and error to
// the end and waits for it. A child still running at `limit` is killed and reported as timed
// out.
[[nodiscard]] ProgramRun run_program(const std::string& program, const ProgramLaunch& launch);

}  // namespace plenko::test
