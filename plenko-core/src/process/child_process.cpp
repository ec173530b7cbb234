#include "plenko-core/src/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "plenko-core/src/os/os_error.hpp"
#include "plenko-core/src/os/pidfd.hpp"
#include "plenko-core/src/os/unique_fd.hpp"

extern char** environ;

namespace plenko {

namespace {

constexpr int kPollStepMillis = 50;
constexpr std::size_t kReadChunk = 64 * 1024;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec, so a child started by another thread at the same moment cannot
// inherit them and keep the pipe open. Only our read end is non-blocking: the write end is the
// child's standard output and must block as usual.
std::expected<Pipe, int> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    const int flags = ::fcntl(pipe.read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(errno);
    }
    return pipe;
}

class SpawnFileActions {
public:
    SpawnFileActions() noexcept { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() noexcept { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] posix_spawnattr_t* get() noexcept { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Standard input from /dev/null, standard output and standard error into the two pipes.
int prepare_file_actions(SpawnFileActions& actions, const Pipe& out, const Pipe& err) {
    if (!actions.ok()) {
        return ENOMEM;
    }
    if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
        return rc;
    }
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO)) {
        return rc;
    }
    return ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);
}

// The daemon ignores SIGPIPE and a kiosk thread may block signals; neither is meant for the
// client, which gets the defaults. Its own process group lets a time-out reach its helpers.
int prepare_attributes(SpawnAttributes& attributes) {
    if (!attributes.ok()) {
        return ENOMEM;
    }
    sigset_t none;
    sigset_t pipe_signal;
    ::sigemptyset(&none);
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int rc = ::posix_spawnattr_setflags(attributes.get(), flags)) {
        return rc;
    }
    if (int rc = ::posix_spawnattr_setpgroup(attributes.get(), 0)) {
        return rc;
    }
    if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &none)) {
        return rc;
    }
    return ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_signal);
}

// How much more of the child's output may still be taken, over both streams.
struct OutputBudget {
    std::size_t room;
    bool exceeded = false;
};

// One of the child's output pipes and what has come through it so far.
struct OutputStream {
    UniqueFd fd;
    std::string text;

    // Reads everything the pipe holds right now, but never more than the budget allows: one
    // byte beyond it is read only to learn that the budget is exceeded, and then reading stops.
    // End of file and read errors close the stream; the bytes read before stay.
    void drain(OutputBudget& budget) {
        std::array<char, kReadChunk> chunk;
        while (fd.valid() && !budget.exceeded) {
            const std::size_t wanted = std::min(chunk.size(), budget.room + 1);
            const ssize_t n = ::read(fd.get(), chunk.data(), wanted);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                if (got > budget.room) {
                    budget.exceeded = true;
                    return;
                }
                budget.room -= got;
                text.append(chunk.data(), got);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                fd.reset();
            }
        }
    }
};

// Waits up to one poll step for output or for the child's end, and takes what has arrived.
// Without `exit_fd` (an older kernel) the end is only noticed by the next query, and once
// both streams are closed a step is a plain pause.
void wait_one_step(OutputStream& out, OutputStream& err, const UniqueFd& exit_fd, OutputBudget& budget) {
    // A closed stream's descriptor is -1, which poll skips.
    std::array<pollfd, 3> fds{{
        {out.fd.get(), POLLIN, 0},
        {err.fd.get(), POLLIN, 0},
        {exit_fd.get(), POLLIN, 0},
    }};
    if (::poll(fds.data(), fds.size(), kPollStepMillis) <= 0) {
        return;
    }
    if (fds[0].revents != 0) {
        out.drain(budget);
    }
    if (fds[1].revents != 0) {
        err.drain(budget);
    }
}

void kill_and_reap(pid_t pid) {
    // The group first, for helpers the child started; then the child itself, in case it has
    // left its group. Errors are of no use here: either it is gone already or it goes now.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

}  // namespace

bool ChildOutcome::succeeded() const noexcept {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::expected<ChildOutcome, ChildFailure> run_child(const std::string& program,
                                                    std::span<const std::string> args,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::size_t output_cap) {
    const auto spawn_failure = [](int error_number) {
        return std::unexpected(ChildFailure{ChildFailure::Kind::Spawn, os_error_text(error_number)});
    };

    // An argument cannot carry a NUL byte through exec; cutting it short there would run the
    // client with something other than what was configured.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    if (holds_nul(program)) {
        return spawn_failure(EINVAL);
    }
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        if (holds_nul(arg)) {
            return spawn_failure(EINVAL);
        }
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    auto out_pipe = make_pipe();
    if (!out_pipe) {
        return spawn_failure(out_pipe.error());
    }
    auto err_pipe = make_pipe();
    if (!err_pipe) {
        return spawn_failure(err_pipe.error());
    }
    SpawnFileActions actions;
    if (int rc = prepare_file_actions(actions, *out_pipe, *err_pipe)) {
        return spawn_failure(rc);
    }
    SpawnAttributes attributes;
    if (int rc = prepare_attributes(attributes)) {
        return spawn_failure(rc);
    }

    pid_t pid = -1;
    if (int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ)) {
        return spawn_failure(rc);
    }
    // Only the child may hold the write ends, or the pipes would never report end of file.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    OutputStream out{std::move(out_pipe->read_end), {}};
    OutputStream err{std::move(err_pipe->read_end), {}};
    const UniqueFd exit_fd = open_pidfd(pid);
    OutputBudget budget{output_cap};
    const auto too_large = [] {
        return std::unexpected(ChildFailure{ChildFailure::Kind::OutputTooLarge, {}});
    };

    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The child can no longer be waited for, so there is nothing left to reap.
            return std::unexpected(ChildFailure{ChildFailure::Kind::Wait, os_error_text(errno)});
        }
        if (ended == pid) {
            // Everything the child wrote is in the pipes now. A helper it left behind may still
            // hold them open, so read only what is there instead of waiting for end of file.
            out.drain(budget);
            err.drain(budget);
            if (budget.exceeded) {
                return too_large();
            }
            return ChildOutcome{status, std::move(out.text), std::move(err.text)};
        }
        if (budget.exceeded) {
            kill_and_reap(pid);
            return too_large();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap(pid);
            return std::unexpected(ChildFailure{ChildFailure::Kind::DeadlinePassed, {}});
        }
        wait_one_step(out, err, exit_fd, budget);
    }
}

std::string describe_wait_status(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        const int signal_number = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(signal_number);
        if (const char* name = ::sigabbrev_np(signal_number)) {
            text += " (SIG";
            text += name;
            text += ')';
        }
        if (WCOREDUMP(wait_status)) {
            text += " (core dumped)";
        }
        return text;
    }
    return "wait status: " + std::to_string(wait_status);
}

}  // namespace plenko
