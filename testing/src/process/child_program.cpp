/*
 * Runs a program as a child process with chosen arguments, environment and standard streams,
 * collects its output and ends it. start() prepares everything in the parent and forks; the child
 * turns into the program in become_program(), while the parent keeps the pipe ends and a pidfd in
 * a ChildProgram. Reads do not block and return what has arrived so far. The exit is collected
 * once, in reap(), whose stored wait status serves wait_for_exit(), stop() and kill(). The
 * destructor stops a child that the object still owns.
 */
#include "testing/src/process/child_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "plenko-core/src/os/pidfd.hpp"

extern char** environ;

namespace plenko::testing {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::unexpected<std::string> os_failure(const std::string& what) {
    return std::unexpected(what + ": " + std::strerror(errno));
}

// The parent's environment with the overrides applied in order, as "NAME=value" texts.
std::vector<std::string> child_environment(const ChildOptions& options) {
    // One entry per name, so an override replaces the inherited value instead of adding a second
    // one.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Splits at the first "=" only: "A=b=c" is the variable A with the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables.insert_or_assign(std::string(text.substr(0, equals)),
                                       std::string(text.substr(equals + 1)));
        }
    }
    // An override without a value removes the variable, while an empty text keeps it as "NAME=".
    for (const auto& [name, value] : options.environment) {
        if (value) {
            variables.insert_or_assign(name, *value);
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> texts;
    texts.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

// The emulator's full path, looked up on PATH as a shell would; empty when there is none.
std::string test_emulator() {
    // execve does not search PATH, so a bare name is resolved here, before the fork; a name with a
    // slash is used as given.
    const std::string emulator = PLENKO_TEST_EMULATOR;
    if (emulator.empty() || emulator.find('/') != std::string::npos) {
        return emulator;
    }
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "/usr/bin:/bin";
    while (!directories.empty()) {
        const auto colon = directories.find(':');
        const std::string candidate = std::string(directories.substr(0, colon)) + "/" + emulator;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // With "/usr/bin:/bin" the first round drops nine characters, colon included; the last
        // directory has no colon, so the view becomes empty and the loop ends.
        directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
    }
    return emulator;
}

// Reads whatever `fd` (non-blocking) holds; sets `ended` at its end or on a read error.
std::string drain(const UniqueFd& fd, bool& ended) {
    std::string waiting;
    std::array<char, 4096> chunk{};
    // An ended stream is not read again. This also covers a standard output that is not separate:
    // its flag starts out true, with no descriptor behind it.
    while (!ended) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The pipe is empty for now but still has a writer, so a later call can go on reading.
        if (count < 0 && errno == EAGAIN) {
            break;
        }
        // Zero is the end of the pipe, which comes only when every holder of the write end has
        // closed it, including processes the child started and left running.
        if (count <= 0) {
            ended = true;
            break;
        }
        waiting.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return waiting;
}

// Builds the null-terminated array that execve expects. The pointers lead into `texts`, which must
// outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Everything the new process needs, prepared before the fork: after it, the child may use
// async-signal-safe calls only.
struct Exec {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory;  // nullptr: the parent's
    // Taken before the fork, to be compared with getppid() in the child.
    pid_t parent;
    int input;
    int standard_output;
    int standard_error;
    // Bounds the one-by-one closing of descriptors when close_range fails.
    int descriptor_limit;
    std::string_view failure_message;
};

// Runs in the child and never returns: it becomes the program or exits with 127, as a shell does
// for a command it cannot run. _exit skips the exit handlers and stdio buffers copied from the
// parent, which would otherwise run and be flushed twice.
[[noreturn]] void become_program(const Exec& exec) {
    // Told to end when the parent dies, even by SIGKILL; a parent that died before this line
    // ran is noticed by the changed parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != exec.parent) {
        ::_exit(127);
    }
    ::setpgid(0, 0);
    // Copies made by dup2 do not inherit close-on-exec, so these three stay open across execve.
    if (::dup2(exec.input, STDIN_FILENO) < 0 || ::dup2(exec.standard_output, STDOUT_FILENO) < 0 ||
        ::dup2(exec.standard_error, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    // Sockets, pseudo-terminals and pipes of the parent's stand-ins must not live on in the
    // child: a board connection that the child also held would never read as closed. An
    // emulator without close_range gets the descriptors closed one by one.
    if (::close_range(STDERR_FILENO + 1, UINT_MAX, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < exec.descriptor_limit; ++fd) {
            ::close(fd);
        }
    }

    // A test runner or the simulator may block terminating signals and ignore SIGPIPE; the
    // program starts with the ordinary defaults.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve resets caught signals by itself but keeps ignored ones ignored and leaves the mask as
    // it is, so both are undone by hand.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);

    if (exec.working_directory == nullptr || ::chdir(exec.working_directory) == 0) {
        ::execve(exec.program, exec.argv, exec.envp);
    }
    // Reached only when chdir or execve failed. start() does not wait for this: its caller gets a
    // ChildProgram whose output holds the message and whose exit code is 127.
    static_cast<void>(::write(STDERR_FILENO, exec.failure_message.data(), exec.failure_message.size()));
    ::_exit(127);
}

}  // namespace

std::expected<ChildProgram, std::string> ChildProgram::start(const ChildOptions& options) {
    // Checked before the fork so that a missing binary is an error of start() itself.
    if (::access(options.binary.c_str(), X_OK) != 0) {
        return os_failure("cannot run " + options.binary);
    }

    std::vector<std::string> argument_texts{options.binary};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    if (options.launch == ChildOptions::Launch::ThroughTestEmulator) {
        // The emulator becomes the program to execute and the binary its first argument; an empty
        // setting runs the binary directly.
        if (std::string emulator = test_emulator(); !emulator.empty()) {
            argument_texts.insert(argument_texts.begin(), std::move(emulator));
        }
    }
    std::vector<std::string> environment_texts = child_environment(options);
    const std::vector<char*> argv = pointers(argument_texts);
    const std::vector<char*> envp = pointers(environment_texts);
    const std::string failure_message = "cannot execute " + options.binary + "\n";

    std::array<int, 2> output{};
    // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
    // could inherit the pipe.
    if (::pipe2(output.data(), O_CLOEXEC) != 0) {
        return os_failure("pipe");
    }
    UniqueFd output_read(output[0]);
    UniqueFd output_write(output[1]);

    // Where standard output goes when it does not share the pipe with standard error.
    UniqueFd separate_output_read;
    UniqueFd separate_output_write;
    switch (options.output) {
        // Both separate ends stay invalid, which makes standard output share the standard error
        // pipe below.
        case ChildOptions::Output::Merged: break;
        case ChildOptions::Output::StandardErrorOnly:
            separate_output_write.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!separate_output_write.valid()) {
                return os_failure("/dev/null");
            }
            break;
        case ChildOptions::Output::Separate: {
            std::array<int, 2> standard_output{};
            if (::pipe2(standard_output.data(), O_CLOEXEC) != 0) {
                return os_failure("pipe");
            }
            separate_output_read.reset(standard_output[0]);
            separate_output_write.reset(standard_output[1]);
            break;
        }
    }

    UniqueFd input_read;
    UniqueFd input_write;
    // Only Pipe sets input_write; with Null, write_input() returns false for any text that is not
    // empty.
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

    // The fields point into locals of this function, which the child's copy of the memory still
    // holds after the fork.
    const Exec exec{
        .program = argv.front(),
        .argv = argv.data(),
        .envp = envp.data(),
        .working_directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str(),
        .parent = ::getpid(),
        .input = input_read.get(),
        .standard_output = separate_output_write.valid() ? separate_output_write.get() : output_write.get(),
        .standard_error = output_write.get(),
        .descriptor_limit = static_cast<int>(std::clamp<long>(::sysconf(_SC_OPEN_MAX), 0, 1 << 16)),
        .failure_message = failure_message,
    };
    const pid_t pid = ::fork();
    if (pid < 0) {
        return os_failure("fork");
    }
    if (pid == 0) {
        become_program(exec);
    }

    // The pidfd turns readable when the child ends, which lets wait_for_exit() sleep in poll. A
    // child that has already ended keeps its pid until it is reaped.
    UniqueFd exit_watch = open_pidfd(pid);
    // Only the parent's read ends become non-blocking; the child's write ends are separate open
    // files and still block when a pipe is full.
    if (!exit_watch.valid() || ::fcntl(output_read.get(), F_SETFL, O_NONBLOCK) != 0 ||
        (separate_output_read.valid() && ::fcntl(separate_output_read.get(), F_SETFL, O_NONBLOCK) != 0)) {
        // Copied first, because kill and waitpid may change errno. The child is already running,
        // so it is ended and reaped before the error is returned.
        const std::string failure = std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("cannot watch " + options.binary + ": " + failure);
    }
    // The child's ends of the pipes close with the locals on return. If the parent kept a write
    // end, its reads would never see the end of the output.
    return ChildProgram(pid, std::move(output_read), std::move(separate_output_read), std::move(exit_watch),
                        std::move(input_write));
}

ChildProgram::ChildProgram(pid_t pid, UniqueFd output, UniqueFd standard_output, UniqueFd exit,
                           UniqueFd input)
    : pid_(pid),
      output_(std::move(output)),
      standard_output_(std::move(standard_output)),
      exit_(std::move(exit)),
      input_(std::move(input)),
      standard_output_ended_(!standard_output_.valid()) {}

// Leaving -1 behind makes the moved-from object inert: its destructor does not stop the child that
// now belongs to the new object.
ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      standard_output_(std::move(other.standard_output_)),
      exit_(std::move(other.exit_)),
      input_(std::move(other.input_)),
      pending_(std::move(other.pending_)),
      output_ended_(other.output_ended_),
      standard_output_ended_(other.standard_output_ended_),
      status_(other.status_),
      peak_resident_kib_(other.peak_resident_kib_) {}

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        static_cast<void>(stop());
    }
}

std::string ChildProgram::read_output() {
    return drain(output_, output_ended_);
}

std::string ChildProgram::read_standard_output() {
    return drain(standard_output_, standard_output_ended_);
}

// Reading "ab\ncd" returns "ab" and keeps "cd" in pending_; a later "ef\n" completes "cdef". Text
// taken directly with read_output() bypasses pending_ and is missing here.
std::vector<std::string> ChildProgram::read_lines() {
    std::vector<std::string> lines;
    pending_ += read_output();
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        lines.push_back(pending_.substr(start, end - start));
        start = end + 1;
    }
    pending_.erase(0, start);
    // No newline can follow any more, so the unfinished last line is delivered as it is, and only
    // once.
    if (output_ended_ && !pending_.empty()) {
        lines.push_back(std::exchange(pending_, {}));
    }
    return lines;
}

// Blocks while the pipe is full, so the child has to read. A closed reader comes back as false
// only if this process ignores SIGPIPE; otherwise the signal ends it.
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

// The kernel hands out the wait status once, so it is stored and later calls return the stored
// value. After that the pid may be given to another process.
std::optional<int> ChildProgram::reap(int options) {
    if (status_ || pid_ <= 0) {
        return status_;
    }
    int status = 0;
    rusage usage{};
    pid_t reaped = 0;
    do {
        reaped = ::wait4(pid_, &status, options, &usage);
    } while (reaped < 0 && errno == EINTR);
    // Under WNOHANG wait4 answers 0 while the child still runs; status_ then stays empty.
    if (reaped == pid_) {
        status_ = status;
        peak_resident_kib_ = usage.ru_maxrss;
    }
    return status_;
}

std::optional<int> ChildProgram::try_reap() {
    return reap(WNOHANG);
}

std::optional<int> ChildProgram::wait_for_exit(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (!try_reap()) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd watched{.fd = exit_.get(), .events = POLLIN, .revents = 0};
        // The result of poll does not matter: after an exit, a timeout or an interrupting signal
        // the loop tries to reap and works out the remaining time again. The cap keeps long
        // timeouts within poll's int.
        static_cast<void>(::poll(&watched, 1, static_cast<int>(std::min<long long>(left, INT_MAX))));
    }
    return status_;
}

// Asks with SIGTERM and turns to kill() when the grace period runs out. The result is a raw wait
// status for exit_code() or shell_status(), or 0 for a moved-from object.
int ChildProgram::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return 0;
    }
    if (!try_reap()) {
        ::kill(pid_, SIGTERM);
        if (!wait_for_exit(grace)) {
            return kill();
        }
    }
    return *status_;
}

int ChildProgram::kill() {
    if (pid_ <= 0) {
        return 0;
    }
    if (!try_reap()) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this waits without a timeout.
        static_cast<void>(reap(0));
    }
    return status_.value_or(0);
}

// Sends nothing once the child has been reaped, since its pid may by then name another process.
void ChildProgram::signal(int number) const {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

std::optional<int> exit_code(int wait_status) noexcept {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return std::nullopt;
}

// Follows the shell convention: an end by SIGKILL, number 9, gives 137 and by SIGTERM, number 15,
// gives 143. A status that is neither an exit nor a signal death gives -1.
int shell_status(int wait_status) noexcept {
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return exit_code(wait_status).value_or(-1);
}

}  // namespace plenko::testing
