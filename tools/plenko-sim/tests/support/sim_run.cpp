/*
 * Runs plenko-sim as a child process and collects what it prints in `lines`. The waits loop over
 * read_until, which polls the output and appends new lines, against one deadline set when the wait
 * begins. lines_starting, output and started_pid search only what has been collected and read
 * nothing themselves, so a wait has to come before them.
 */
#include "tools/plenko-sim/tests/support/sim_run.hpp"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <regex>

namespace plenko::sim {

namespace {

// Called from the constructor's initialiser list, where a fatal assertion cannot return. A failed
// start is recorded and then aborts the whole test binary, since there is no program to build the
// object around.
testing::ChildProgram start(std::vector<std::string> arguments, testing::ChildOptions::Input input,
                            SimRun::Environment environment) {
    auto started = testing::ChildProgram::start(
        testing::ChildOptions{.binary = PLENKO_SIM_BINARY,
                              .arguments = std::move(arguments),
                              .environment = std::move(environment),
                              .working_directory = {},
                              .input = input,
                              .output = testing::ChildOptions::Output::Merged,
                              .launch = testing::ChildOptions::Launch::ThroughTestEmulator});
    if (!started) {
        ADD_FAILURE() << started.error();
        std::abort();
    }
    return std::move(*started);
}

}  // namespace

SimRun::SimRun(std::vector<std::string> arguments, testing::ChildOptions::Input input,
               Environment environment, std::chrono::seconds patience)
    : patience_(patience), program_(start(std::move(arguments), input, std::move(environment))) {}

// The condition is tried before any reading, so lines collected earlier can satisfy it at once. It
// sees all lines since the start, not just new ones.
bool SimRun::wait_until(const std::function<bool(const std::vector<std::string>&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    while (!condition(lines)) {
        if (program_.output_ended() || !read_until(deadline)) {
            return condition(lines);
        }
    }
    return true;
}

// Each line is searched by itself, so a text that contains a line break never matches.
bool SimRun::wait_for_text(const std::string& text) {
    return wait_until([&text](const std::vector<std::string>& printed) {
        return std::ranges::any_of(
            printed, [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    });
}

std::optional<int> SimRun::wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    // The body is empty because read_until does the work. Draining the output first keeps the
    // child from blocking on a full pipe and never exiting.
    while (!program_.output_ended() && read_until(deadline)) {
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Draining may have used up the time, leaving zero or less; the minimum of 1 ms still gives a
    // child that has just ended a chance to be collected.
    const auto status = program_.wait_for_exit(std::max(left, std::chrono::milliseconds(1)));
    return status ? testing::exit_code(*status) : std::nullopt;
}

void SimRun::type(const std::string& text) {
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_TRUE(program_.write_input(text));
}

void SimRun::interrupt() const {
    program_.signal(SIGINT);
}

std::vector<std::string> SimRun::lines_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    std::ranges::copy_if(lines, std::back_inserter(found),
                         [prefix](const std::string& line) { return line.starts_with(prefix); });
    return found;
}

// Joining the lines again lets a test look for a text that spans several of them.
std::string SimRun::output() const {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::optional<pid_t> SimRun::started_pid() const {
    static const std::regex pattern(R"(^plenko-sim: started plenko-mdb \(pid (\d+)\)$)");
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) {
            return static_cast<pid_t>(std::stol(match[1]));
        }
    }
    return std::nullopt;
}

// True means only that the deadline had not passed on entry, even if nothing was printed, so
// callers must loop.
bool SimRun::read_until(std::chrono::steady_clock::time_point deadline) {
    // Rounding up turns 0.4 ms into 1 ms; rounding down would give 0 and report the deadline as
    // passed too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
        return false;
    }
    pollfd watched{.fd = program_.output_fd(), .events = POLLIN, .revents = 0};
    // The result is ignored because a timeout, a signal and new output are all handled alike: take
    // what is there and let the caller check again. The value is above zero here, which matters
    // because poll waits without limit on a negative one, and it is capped to fit an int.
    static_cast<void>(::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))));
    for (auto& line : program_.read_lines()) {
        lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace plenko::sim
