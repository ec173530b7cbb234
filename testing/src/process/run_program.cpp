/*
 * Takes one child from its start to its reaping under a single deadline. The calling thread drains
 * both pipes in a poll loop, so that a child with much output does not block on a full pipe, while
 * an optional second thread acts on the process. The join, the wait for the exit or the kill, and
 * the reading of the peak memory follow in that order.
 */
#include "testing/src/process/run_program.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <thread>

namespace plenko::testing {

ProgramRun run_program(ChildOptions options, const WhileRunning& while_running, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    ProgramRun run;
    options.output = ChildOptions::Output::Separate;
    const auto started = Clock::now();
    auto program = ChildProgram::start(options);
    if (!program) {
        run.standard_error = program.error();
        return run;
    }
    std::thread acting;
    if (while_running) {
        acting = std::thread(while_running, program->pid());
    }

    // Both streams reach their end when the process is gone, whatever its threads were doing.
    const auto deadline = started + limit;
    while (!program->output_ended() || !program->standard_output_ended()) {
        // Rounded up, so that a remaining 0.3 ms polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        // An ended stream's entry is -1, which poll skips.
        std::array<pollfd, 2> readable{{
            {.fd = program->output_ended() ? -1 : program->output_fd(), .events = POLLIN, .revents = 0},
            {.fd = program->standard_output_ended() ? -1 : program->standard_output_fd(),
             .events = POLLIN,
             .revents = 0},
        }};
        const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        if (::poll(readable.data(), readable.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        // Also reached after EINTR; the reads take only what is waiting, so an idle stream adds
        // nothing.
        run.standard_error += program->read_output();
        run.standard_output += program->read_standard_output();
    }
    if (acting.joinable()) {
        acting.join();
    }
    std::optional<int> status;
    if (!run.timed_out) {
        // A child can close both streams and run on, so its exit is awaited too, for what is left
        // of the same limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        status = program->wait_for_exit(std::max(left, std::chrono::milliseconds::zero()));
        run.timed_out = !status;
    }
    run.wait_status = status ? *status : program->kill();
    run.elapsed = Clock::now() - started;
    run.peak_resident_kib = program->peak_resident_kib();
    return run;
}

}  // namespace plenko::testing
