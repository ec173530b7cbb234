/*
 * Starts a program, collects its output as lines and sees to its end. start() prepares arguments,
 * environment and pipes, then forks: the new process goes through become_program, while the parent
 * keeps the read end of the output, a pidfd and, for Input::Pipe, the write end of the input.
 * Output passes through pending_ until read_lines() can cut it into lines. try_reap() stores the
 * wait status in status_, which wait_for_exit(), stop() and signal() consult, so that a process
 * already reaped is neither waited for nor signalled again.
 */
#include "tools/plenko-sim/src/child_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

extern char** environ;

namespace plenko::sim {

namespace {

// Reads errno, so call it directly after the failed call, before anything else can overwrite it.
std::unexpected<std::string> os_failure(const std::string& what) {
    return std::unexpected(what + ": " + std::strerror(errno));
}

// The simulator's environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    // Keyed by name so that each variable appears once: an inherited LANG=C with an override of
    // LANG to "de" leaves only LANG=de.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Splits at the first equals sign, so "A=b=c" is the variable A with the value "b=c".
        // Entries without one are dropped.
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    for (const auto& [name, value] : overrides) {
        variables.insert_or_assign(name, value);
    }
    std::vector<std::string> texts;
    texts.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

// The result points into the given strings and owns nothing: they must outlive it and stay
// unchanged. The closing null pointer is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Runs in the new process between fork and exec, so it may use async-signal-safe calls only.
[[noreturn]] void become_program(const char* binary, char* const* argv, char* const* envp, pid_t parent,
                                 int input, int output) {
    // Told to end when the simulator dies, even by SIGKILL; a simulator that died before this
    // line ran is noticed by the changed parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
    ::setpgid(0, 0);
    // The copies made by dup2 do not carry the close-on-exec flag, so these three stay open in the
    // program although the pipes were opened with O_CLOEXEC.
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    ::close_range(3, UINT_MAX, 0);

    // The simulator blocks its terminating signals and ignores SIGPIPE; the program starts with
    // the ordinary defaults.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);

    ::execve(binary, argv, envp);
    // Reached only when execve failed. Standard error already leads to the output pipe, so the
    // message arrives in the parent as an ordinary line.
    constexpr std::string_view kMessage = "plenko-sim: cannot execute the program\n";
    static_cast<void>(::write(STDERR_FILENO, kMessage.data(), kMessage.size()));
    ::_exit(127);
}

}  // namespace

std::expected<ChildProgram, std::string> ChildProgram::start(const ChildOptions& options) {
    if (::access(options.binary.c_str(), X_OK) != 0) {
        return os_failure("cannot run " + options.binary);
    }

    // Everything that allocates memory is built before the fork, because the new process may not
    // allocate between fork and exec.
    std::vector<std::string> argument_texts{options.binary};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_texts = child_environment(options.environment);
    const std::vector<char*> argv = pointers(argument_texts);
    const std::vector<char*> envp = pointers(environment_texts);

    std::array<int, 2> output{};
    if (::pipe2(output.data(), O_CLOEXEC) != 0) {
        return os_failure("pipe");
    }
    UniqueFd output_read(output[0]);
    // The parent's copy of the write end closes when start() returns. Were it kept, the read end
    // would never report the end of the output.
    UniqueFd output_write(output[1]);

    UniqueFd input_read;
    UniqueFd input_write;
    switch (options.input) {
        case ChildOptions::Input::Null:
            input_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!input_read.valid()) {
                return os_failure("/dev/null");
            }
            break;
        case ChildOptions::Input::Pipe: {
            std::array<int, 2> input{};
            if (::pipe2(input.data(), O_CLOEXEC) != 0) {
                return os_failure("pipe");
            }
            input_read.reset(input[0]);
            input_write.reset(input[1]);
            break;
        }
    }

    // Taken before the fork, so the new process can compare it with getppid() and notice that its
    // parent has already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return os_failure("fork");
    }
    if (pid == 0) {
        become_program(options.binary.c_str(), argv.data(), envp.data(), parent, input_read.get(),
                       output_write.get());
    }

    // Called directly: some Debian 12 builds of <sys/pidfd.h> lack C++ linkage for pidfd_open.
    UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Only the parent's read end becomes non-blocking; the program's write end is separate and
    // still blocks when the pipe is full.
    if (!exit_watch.valid() || ::fcntl(output_read.get(), F_SETFL, O_NONBLOCK) != 0) {
        // Saved first, since kill and waitpid may change errno. The process is already running
        // here, so it must be killed and reaped before the error is returned.
        const std::string failure = std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("cannot watch " + options.binary + ": " + failure);
    }
    return ChildProgram(pid, std::move(output_read), std::move(exit_watch), std::move(input_write));
}

ChildProgram::ChildProgram(pid_t pid, UniqueFd output, UniqueFd exit, UniqueFd input)
    : pid_(pid), output_(std::move(output)), exit_(std::move(exit)), input_(std::move(input)) {}

// Leaves -1 as the other object's pid, so its destructor does not stop the program that now
// belongs to this one.
ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      exit_(std::move(other.exit_)),
      input_(std::move(other.input_)),
      pending_(std::move(other.pending_)),
      output_ended_(other.output_ended_),
      status_(other.status_) {}

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        static_cast<void>(stop());
    }
}

std::vector<std::string> ChildProgram::read_lines() {
    std::vector<std::string> lines;
    std::array<char, 4096> chunk{};
    while (!output_ended_) {
        const ssize_t count = ::read(output_.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            break;
        }
        // Zero means that all write ends are closed. Any other read error also counts as the end,
        // so callers do not keep polling a broken descriptor.
        if (count <= 0) {
            output_ended_ = true;
            break;
        }
        pending_.append(chunk.data(), static_cast<std::size_t>(count));
    }
    std::size_t start = 0;
    // With "ab\ncd" pending, this yields the line "ab" and moves start to 3; the erase below then
    // leaves "cd" for the next call to complete.
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        lines.push_back(pending_.substr(start, end - start));
        start = end + 1;
    }
    pending_.erase(0, start);
    if (output_ended_ && !pending_.empty()) {
        lines.push_back(std::exchange(pending_, {}));
    }
    return lines;
}

// The pipe is blocking, so a long text can wait here until the program reads. Once the input is
// closed, any non-empty text returns false; an empty text returns true.
bool ChildProgram::write_input(std::string_view text) {
    while (!text.empty() && input_.valid()) {
        const ssize_t written = ::write(input_.get(), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return text.empty();
}

// A process can be reaped only once, so the first status found is kept and returned on later
// calls.
std::optional<int> ChildProgram::try_reap() {
    if (status_ || pid_ <= 0) {
        return status_;
    }
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
        status_ = status;
    }
    return status_;
}

// Checks for the end before looking at the time, so a timeout of zero still reaps a program that
// has already ended.
std::optional<int> ChildProgram::wait_for_exit(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (!try_reap()) {
        // Rounded up so that the wait does not end early: 0.4 ms left becomes a poll of 1 ms,
        // where rounding down would give 0 and return.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd watched{.fd = exit_.get(), .events = POLLIN, .revents = 0};
        // The result of poll can be ignored, because after a wake-up, timeout or interruption the
        // loop asks try_reap() and the clock again.
        static_cast<void>(::poll(&watched, 1, static_cast<int>(std::min<long long>(left, INT_MAX))));
    }
    return status_;
}

int ChildProgram::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return 0;
    }
    if (!try_reap()) {
        ::kill(pid_, SIGTERM);
        if (!wait_for_exit(grace)) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or blocked, so this wait has no time limit; it is only
            // repeated when a signal interrupts it.
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
    }
    return *status_;
}

// Once reaped, the pid may be given to an unrelated process, so nothing is sent after status_ is
// set.
void ChildProgram::signal(int number) const {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        // Null for a number without a description; the text then ends after the number.
        const char* name = ::sigdescr_np(number);
        return "killed by signal " + std::to_string(number) + (name != nullptr ? " (" + std::string(name) + ")" : "");
    }
    return "wait status " + std::to_string(status);
}

}  // namespace plenko::sim
