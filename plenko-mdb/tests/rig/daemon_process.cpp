/*
 * Starts the daemon under test as a child process, collects its standard error as timestamped
 * lines and reports how it ended. The constructor spawns the child and then a thread that appends
 * to lines_ under mutex_ and signals changed_, on which the waiting methods sleep. The child's end
 * is watched through a pidfd, and reap() stores the decoded status in exit_status_, which also
 * marks the child as collected. The destructor kills a child not yet reaped, wakes the thread
 * through the eventfd and joins it before the descriptors are closed.
 */
#include "plenko-mdb/tests/rig/daemon_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace plenko::test {

namespace {

[[noreturn]] void fail_setup(const char* what, int error_number) {
    std::fprintf(stderr, "daemon process: %s: %s\n", what, std::strerror(error_number));
    std::abort();
}

// The parent's environment with the overrides applied. PLENKO_CONFIG never leaks in from the
// caller's own environment: each test names its configuration.
std::vector<std::string> child_environment(const DaemonProcess::Options& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    variables.erase("PLENKO_CONFIG");
    // Applied last, so a test can set PLENKO_CONFIG again after the erase; an override without a
    // value removes the variable.
    for (const auto& [name, value] : options.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// Follows the shell's convention: an exit code comes back as it is, death by a signal as 128 plus
// its number, so SIGKILL (9) gives 137.
int decode_wait_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

int poll_milliseconds(DaemonProcess::Clock::duration timeout) {
    // Rounds up, so that 0.3 ms left polls for 1 ms instead of spinning at 0. A deadline already
    // passed becomes 0, which checks without blocking, and the cap of one day fits an int.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return static_cast<int>(std::clamp<decltype(millis)>(millis, 0, 24 * 3600 * 1000));
}

}  // namespace

DaemonProcess::DaemonProcess(const Options& options) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        fail_setup("pipe2", errno);
    }
    stderr_fd_ = pipe_ends[0];
    wakeup_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeup_fd_ < 0) {
        fail_setup("eventfd", errno);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The copy made by dup2 lacks close-on-exec, so the child keeps its standard error although
    // the pipe was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // Sockets, pseudo-terminals and pipes of the test doubles must not live on in the child: a
    // board connection that the child also held would never read as closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }

    // envp holds pointers into these strings, so they must stay alive and unchanged until the
    // spawn has returned.
    std::vector<std::string> environment = child_environment(options);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string binary = options.binary;
    std::vector<char*> argv{binary.data(), nullptr};
    // A cross-built program runs through the same emulator as the tests themselves, found on
    // PATH; a native build has none.
    std::string emulator = PLENKO_TEST_EMULATOR;
    if (!emulator.empty()) {
        argv.insert(argv.begin(), emulator.data());
    }

    started_at_ = Clock::now();
    const int spawned = ::posix_spawnp(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data());
    // The parent gives up its write end as well: while that is open the pipe never reports end of
    // file, and the reading thread would not see the child's output end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        fail_setup(binary.c_str(), spawned);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        fail_setup("pidfd_open", errno);
    }
    // Started last, because the thread uses stderr_fd_ and wakeup_fd_ from its first step.
    reader_ = std::thread([this] { read_standard_error(); });
}

DaemonProcess::~DaemonProcess() {
    // A child that has not been reaped still owns its pid, so the signal cannot reach an unrelated
    // process.
    if (!exit_status_) {
        ::kill(pid_, SIGKILL);
        static_cast<void>(reap(0));
    }
    // Ends the thread even if a process started by the daemon still holds the pipe open and no end
    // of file comes.
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeup_fd_, &one, sizeof one));
    reader_.join();
    ::close(pidfd_);
    ::close(wakeup_fd_);
    ::close(stderr_fd_);
}

void DaemonProcess::read_standard_error() {
    std::string partial;
    std::array<char, 4096> chunk{};
    std::array<pollfd, 2> waiting{pollfd{stderr_fd_, POLLIN, 0}, pollfd{wakeup_fd_, POLLIN, 0}};
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The pipe is looked at before the eventfd, which is never read, so a wake-up stays
        // pending until the waiting output is used up.
        if (waiting[0].revents == 0) {
            break;  // woken to stop, with nothing left to read
        }
        const ssize_t got = ::read(stderr_fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Lines completed by the same read share one timestamp.
        const auto now = Clock::now();
        const std::lock_guard lock(mutex_);
        if (got <= 0) {
            if (!partial.empty()) {
                lines_.push_back({std::move(partial), now});
            }
            stream_ended_ = true;
            changed_.notify_all();
            return;
        }
        partial.append(chunk.data(), static_cast<std::size_t>(got));
        // A read may end inside a line: "ab\ncd" stores "ab" and leaves "cd" in partial until its
        // line feed arrives or the stream ends.
        for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            lines_.push_back({partial.substr(0, end), now});
            partial.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    const std::lock_guard lock(mutex_);
    stream_ended_ = true;
    changed_.notify_all();
}

std::vector<DaemonProcess::Line> DaemonProcess::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> DaemonProcess::texts() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(lines_.size());
    for (const Line& line : lines_) {
        result.push_back(line.text);
    }
    return result;
}

bool DaemonProcess::wait_for_line(std::string_view text, Clock::duration timeout) const {
    return wait_for_line([text](std::string_view line) { return line == text; }, timeout);
}

bool DaemonProcess::wait_for_line(const std::function<bool(std::string_view)>& matches,
                                  Clock::duration timeout) const {
    return wait_until(
        [&matches](const std::vector<Line>& lines) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const Line& line) { return matches(line.text); });
        },
        timeout);
}

// Tests the lines already collected first, then again after each notification. The condition runs
// with mutex_ held and should use the list it is given, since lines() and texts() lock the same
// mutex.
bool DaemonProcess::wait_until(const std::function<bool(const std::vector<Line>&)>& condition,
                               Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(lines_); });
}

// With options 0 this blocks until the child ends; with WNOHANG it gives nullopt while the child
// runs. Success frees the pid, so callers check exit_status_ beforehand.
std::optional<int> DaemonProcess::reap(int options) {
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) {
        return std::nullopt;
    }
    exit_status_ = decode_wait_status(status);
    return exit_status_;
}

std::optional<int> DaemonProcess::wait_for_exit(Clock::duration timeout) {
    if (exit_status_) {
        return exit_status_;
    }
    pollfd waiting{pidfd_, POLLIN, 0};
    int ready = 0;
    // A fixed deadline keeps repeated interruptions by signals from stretching the wait.
    const auto deadline = Clock::now() + timeout;
    do {
        ready = ::poll(&waiting, 1, poll_milliseconds(deadline - Clock::now()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !reap(WNOHANG)) {
        return std::nullopt;
    }
    // The last lines are in the pipe already; wait for the reading thread to reach its end.
    std::unique_lock lock(mutex_);
    // The limit matters when another process still holds the pipe's write end; the exit status is
    // returned either way.
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return stream_ended_; });
    return exit_status_;
}

bool DaemonProcess::running() {
    // A child found to have ended is reaped here, and its status stays available to
    // wait_for_exit().
    return !wait_for_exit(Clock::duration::zero()).has_value();
}

}  // namespace plenko::test
