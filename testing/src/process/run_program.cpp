#include "testing/src/process/run_program.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace plenko::testing {

ProgramRun run_program(ChildOptions options, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    ProgramRun run;
    options.output = ChildOptions::Output::StandardErrorOnly;
    const auto started = Clock::now();
    auto program = ChildProgram::start(options);
    if (!program) {
        run.standard_error = program.error();
        return run;
    }

    // Standard error reaches its end when the process is gone, whatever its threads were doing.
    const auto deadline = started + limit;
    while (!program->output_ended()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd readable{.fd = program->output_fd(), .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 &&
            errno != EINTR) {
            break;
        }
        run.standard_error += program->read_output();
    }
    std::optional<int> status;
    if (!run.timed_out) {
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
