/*
 * Starts a child and follows its standard error on a second thread, which stamps the lines and
 * adds them to log_, where callers wait for them. The thread stops at the end of the output or,
 * with nothing left to read, once the destructor has written to the eventfd. On leaving it marks
 * the log finished, which wait_for_exit waits for.
 */
#include "testing/src/process/watched_program.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "testing/src/must.hpp"

namespace plenko::testing {

namespace {

ChildProgram start(const WatchedProgram::Options& options) {
    ChildOptions child{.binary = options.binary,
                       .arguments = {},
                       .environment = {{"PLENKO_CONFIG", std::nullopt}},
                       .working_directory = options.working_directory,
                       .input = ChildOptions::Input::Null,
                       .output = ChildOptions::Output::StandardErrorOnly,
                       .launch = ChildOptions::Launch::ThroughTestEmulator};
    // Appended after the removal of PLENKO_CONFIG, so that a value from the caller comes later in
    // the list.
    child.environment.insert(child.environment.end(), options.environment.begin(), options.environment.end());
    return must(ChildProgram::start(child));
}

}  // namespace

// Members are initialised in the order of their declaration; reader_ comes last because its thread
// uses program_, wakeup_ and log_ at once.
WatchedProgram::WatchedProgram(const Options& options)
    : started_at_(Clock::now()),
      program_(start(options)),
      wakeup_(::eventfd(0, EFD_CLOEXEC)),
      reader_([this] { read_standard_error(); }) {}

WatchedProgram::~WatchedProgram() {
    static_cast<void>(program_.kill());
    const std::uint64_t one = 1;
    // Another process may still hold the pipe's writing end after the kill, so the end of the
    // output alone might not come to let join() return.
    static_cast<void>(::write(wakeup_.get(), &one, sizeof one));
    reader_.join();
}

void WatchedProgram::read_standard_error() {
    std::array<pollfd, 2> waiting{pollfd{program_.output_fd(), POLLIN, 0}, pollfd{wakeup_.get(), POLLIN, 0}};
    while (!program_.output_ended()) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (waiting[0].revents == 0) {
            break;  // woken to stop, with nothing left to read
        }
        auto texts = program_.read_lines();
        const auto now = Clock::now();
        for (auto& text : texts) {
            log_.add(std::move(text), now);
        }
    }
    log_.finish();
}

std::optional<int> WatchedProgram::wait_for_exit(Clock::duration timeout) {
    const auto status = program_.wait_for_exit(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, Clock::duration::zero())));
    if (!status) {
        return std::nullopt;
    }
    // The last lines are in the pipe already; wait for the reading thread to reach its end.
    static_cast<void>(log_.wait_for_finish(std::chrono::seconds(5)));
    // Exit code 3 stays 3; an end by SIGTERM (15) becomes 143.
    return shell_status(*status);
}

bool WatchedProgram::running() {
    // Asking also reaps a child that has ended, after which its process id may be reused.
    return !program_.try_reap().has_value();
}

}  // namespace plenko::testing
