/*
 * Spawns a child with its output redirected into two pipes, drains both until end of file or the
 * time limit, then reaps the child and records how it ended. The pipes are drained together before
 * the wait, because a child blocked on a full pipe would never exit. The order matters: the parent
 * gives up its write ends after the spawn, since end of file comes once no process holds one. A
 * failed setup is reported through the error text, with no exit status set.
 */
#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace plenko::test {

namespace {

// Copies the parent's variables into a map, applies the launch's changes and renders the result as
// NAME=value. The map keeps one entry per name, so an override replaces the inherited value
// instead of standing beside it.
std::vector<std::string> child_environment(const ProgramLaunch& launch) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first equals sign, so "A=b=c" becomes the name A with the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : launch.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The read ends of the child's standard output and error, closed when the run is over.
struct OutputPipes {
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};

    OutputPipes() = default;
    // A copy would close the same descriptors a second time.
    OutputPipes(const OutputPipes&) = delete;
    OutputPipes& operator=(const OutputPipes&) = delete;
    ~OutputPipes() {
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Close-on-exec keeps the original descriptors out of the child; the duplicates made on its
    // standard streams do not inherit the flag. If the second pipe fails, the destructor still
    // closes the first.
    [[nodiscard]] bool open() { return ::pipe2(out.data(), O_CLOEXEC) == 0 && ::pipe2(err.data(), O_CLOEXEC) == 0; }
    void close_write_ends() {
        ::close(std::exchange(out[1], -1));
        ::close(std::exchange(err[1], -1));
    }
};

// Reads both streams until each has ended or the deadline has passed; false on the deadline.
bool read_until_closed(OutputPipes& pipes, ProgramRun& run, std::chrono::steady_clock::time_point deadline) {
    std::array<pollfd, 2> streams{pollfd{pipes.out[0], POLLIN, 0}, pollfd{pipes.err[0], POLLIN, 0}};
    std::array<std::string*, 2> texts{&run.standard_output, &run.standard_error};
    std::array<char, 4096> buffer{};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left rounds down to zero and counts as passed, which also
        // keeps a negative time-out, meaning no limit, away from poll.
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(left.count()));
        // Nothing is ready; the loop goes back to check the deadline.
        if (ready <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Any event leads to a read, because a hang-up can arrive without POLLIN.
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(streams[i].fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                streams[i].fd = -1;  // poll skips negative descriptors
                continue;
            }
            texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return true;
}

}  // namespace

ProgramRun run_program(const std::string& program, const ProgramLaunch& launch) {
    ProgramRun run;
    OutputPipes pipes;
    if (!pipes.open()) {
        run.standard_error = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!launch.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());
    }

    // The pointer arrays below point into these strings, so the vectors must stay unchanged until
    // the spawn.
    std::vector<std::string> environment = child_environment(launch);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the reading: an open write end in this process would hold off end of file
    // until the limit.
    pipes.close_write_ends();
    if (spawned != 0) {
        run.standard_error = "spawn failed";
        return run;
    }

    // Both streams reach their end when the process is gone, whatever its threads were doing.
    if (!read_until_closed(pipes, run, started + launch.limit)) {
        run.timed_out = true;
        ::kill(pid, SIGKILL);
    }

    // Reaps the child on both paths, killed or not, so no zombie is left.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.elapsed = std::chrono::steady_clock::now() - started;
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace plenko::test
