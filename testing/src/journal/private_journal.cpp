/*
 * Builds a mount namespace in which the journal's socket path is empty or leads to a capture
 * socket, and runs programs inside it. The isolating steps either apply to the calling process
 * itself or run in a forked child just before it executes the program. Steps report a small plain
 * record instead of text, which the parent turns into a message. In the child's case that record
 * travels through a pipe that exec closes, so the parent can tell a failed start from a running
 * program before it waits for the end.
 */
#include "testing/src/journal/private_journal.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plenko-core/src/os/unique_fd.hpp"

extern char** environ;

namespace plenko::testing {

namespace {

// The numeric values index kStepNames, so both lists must keep the same order.
enum class Step : int {
    Unshare,
    MakePrivate,
    MountTmpfs,
    MakeDirectory,
    CreateSocketFile,
    BindSocket,
    Execute
};

constexpr const char* kStepNames[] = {
    "unshare(CLONE_NEWNS)",
    "make / private",
    "mount tmpfs under /run",
    "mkdir under /run",
    "create /run/systemd/journal/socket",
    "bind the capture socket",
    "execute the program",
};

// The child writes this record to the pipe as raw bytes, so it has to stay trivially copyable,
// without strings or owning members.
struct StepFailure {
    Step step = Step::Unshare;
    int error = 0;  // 0: every step succeeded
};

// Only system calls, no allocation: this also runs in a forked child before exec.
StepFailure isolate(const char* capture_socket) noexcept {
    if (::unshare(CLONE_NEWNS) != 0) {
        return {Step::Unshare, errno};
    }
    // Without this, mounts below would propagate back into the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return {Step::MakePrivate, errno};
    }
    // The tmpfs goes on the deepest of these that exists; the rest are made inside it.
    static constexpr const char* kLevels[] = {"/run/systemd/journal", "/run/systemd", "/run"};
    // An index into kLevels, or -1 while no level has been mounted. Only ENOENT moves the search
    // on to the next, shallower directory; another error ends it.
    int mounted = -1;
    for (int i = 0; i < 3 && mounted < 0; ++i) {
        if (::mount("tmpfs", kLevels[i], "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") ==
            0) {
            mounted = i;
        } else if (errno != ENOENT) {
            return {Step::MountTmpfs, errno};
        }
    }
    if (mounted < 0) {
        return {Step::MountTmpfs, ENOENT};
    }
    // Creates the missing levels from the outside in. If only /run exists, mounted is 2 and the
    // loop makes /run/systemd, then /run/systemd/journal; if the deepest directory was mounted, it
    // does nothing.
    for (int i = mounted - 1; i >= 0; --i) {
        if (::mkdir(kLevels[i], 0755) != 0) {
            return {Step::MakeDirectory, errno};
        }
    }
    if (capture_socket == nullptr) {
        return {};
    }
    constexpr const char* kSocket = "/run/systemd/journal/socket";
    // A bind mount needs an existing target, and for a socket a plain file will do. Its contents
    // don't matter, so the descriptor is closed at once.
    const int placeholder = ::open(kSocket, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (placeholder < 0) {
        return {Step::CreateSocketFile, errno};
    }
    ::close(placeholder);
    // The source path is looked up after the tmpfs is in place, so a capture socket that lies
    // below the covered directory would no longer be found.
    if (::mount(capture_socket, kSocket, nullptr, MS_BIND, nullptr) != 0) {
        return {Step::BindSocket, errno};
    }
    return {};
}

IsolationFailure describe(StepFailure failure) {
    // Any failure to unshare counts as a refusal, but making / private does so only with EPERM.
    // Later steps count as failed whatever their error.
    const bool refused =
        failure.step == Step::Unshare || (failure.step == Step::MakePrivate && failure.error == EPERM);
    return IsolationFailure{
        refused ? IsolationFailure::Kind::Refused : IsolationFailure::Kind::Failed,
        std::string(kStepNames[static_cast<int>(failure.step)]) + ": " + std::strerror(failure.error)};
}

IsolationFailure os_failure(std::string_view step) {
    return IsolationFailure{IsolationFailure::Kind::Failed, std::string(step) + ": " + std::strerror(errno)};
}

}  // namespace

bool ChildExit::succeeded() const noexcept {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::expected<void, IsolationFailure> enter_private_journal(
    const std::optional<std::filesystem::path>& capture_socket) {
    const std::string socket = capture_socket ? capture_socket->string() : std::string();
    if (const StepFailure failure = isolate(capture_socket ? socket.c_str() : nullptr); failure.error != 0) {
        return std::unexpected(describe(failure));
    }
    return {};
}

std::expected<ChildExit, IsolationFailure> run_with_private_journal(const PrivateJournalRun& run) {
    // Opened before the fork so that its device and inode are known when the environment is built.
    // The close-on-exec flag doesn't carry over to the copy dup2 makes, so the program keeps only
    // its standard error.
    const UniqueFd stderr_file(::open(run.stderr_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!stderr_file.valid()) {
        return std::unexpected(os_failure("open " + run.stderr_file.string()));
    }
    struct stat status {};
    if (::fstat(stderr_file.get(), &status) != 0) {
        return std::unexpected(os_failure("fstat"));
    }

    // Everything the child needs is prepared here: between fork and exec it may not allocate.
    std::vector<std::string> environment;
    // An inherited JOURNAL_STREAM is dropped in every mode, so the entry added below is the only
    // one.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("JOURNAL_STREAM=")) {
            environment.emplace_back(*variable);
        }
    }
    switch (run.journal_stream) {
        case JournalStream::StandardError:
            // The value is device and inode in decimal: device 2 and inode 345 give
            // "JOURNAL_STREAM=2:345". A program can compare them with fstat on its own standard
            // error.
            environment.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                                  std::to_string(status.st_ino));
            break;
        case JournalStream::Unset: break;
        case JournalStream::OtherFile: {
            // The directory holding the file surely exists by now and has a different inode from
            // the file, so the pair is well formed but doesn't match. A bare file name has no
            // parent path and falls back to the current directory.
            const std::filesystem::path other =
                run.stderr_file.has_parent_path() ? run.stderr_file.parent_path() : ".";
            struct stat directory {};
            if (::stat(other.c_str(), &directory) != 0) {
                return std::unexpected(os_failure("stat " + other.string()));
            }
            environment.push_back("JOURNAL_STREAM=" + std::to_string(directory.st_dev) + ":" +
                                  std::to_string(directory.st_ino));
            break;
        }
    }
    // These pointers refer into the strings of `environment`, which must not change or go away
    // before the child's exec. The same holds for argv with `program` and `arguments`.
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = run.program.string();
    std::vector<std::string> arguments = run.arguments;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string socket = run.capture_socket ? run.capture_socket->string() : std::string();
    const char* capture = run.capture_socket ? socket.c_str() : nullptr;
    const bool isolated = run.mounts == Mounts::Private;

    // The child reports a failed step through this pipe; exec closes it, so end of file
    // without data means the program runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(os_failure("pipe2"));
    }
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(os_failure("fork"));
    }
    // The namespace is changed in the child only, so this process keeps its own mounts. Standard
    // error is redirected first, and execve looks up the program's path inside the new view.
    if (pid == 0) {
        StepFailure failure{};
        if (::dup2(stderr_file.get(), STDERR_FILENO) < 0) {
            failure = {Step::Execute, errno};
        } else {
            failure = isolated ? isolate(capture) : StepFailure{};
            if (failure.error == 0) {
                ::execve(program.c_str(), argv.data(), envp.data());
                failure = {Step::Execute, errno};
            }
        }
        (void)!::write(report_write.get(), &failure, sizeof failure);
        ::_exit(127);
    }
    // The parent must give up its write end before reading; otherwise the pipe would stay open and
    // the read below would never see end of file.
    report_write.reset();

    StepFailure failure{};
    ssize_t got = ::read(report_read.get(), &failure, sizeof failure);
    while (got < 0 && errno == EINTR) {
        got = ::read(report_read.get(), &failure, sizeof failure);
    }
    // A whole record means that a step or the exec failed. End of file gives 0 bytes, so the
    // program counts as started.
    const bool started = got != static_cast<ssize_t>(sizeof failure);
    // Called before waitpid, so the process id can't have been reused even if the program has
    // already ended.
    if (started && run.while_running) {
        run.while_running(pid);
    }
    int wait_status = 0;
    // The child is reaped on the failure path too, so no zombie is left behind; its exit status
    // 127 is then dropped in favour of the record.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (!started) {
        return std::unexpected(describe(failure));
    }
    return ChildExit{wait_status};
}

}  // namespace plenko::testing
