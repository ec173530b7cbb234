/*
 * Spawns a program with its standard error on a pipe, reads that pipe until end of file or the
 * time limit, then reaps the child and turns its wait status into a ProgramRun. The child's
 * environment is the caller's own with the launch's changes laid over it. An optional callback
 * acts on the running child from a second thread, which is joined before the reaping.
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
#include <thread>
#include <vector>

extern char** environ;

namespace plenko::test {

namespace {

std::vector<std::string> child_environment(const ProgramLaunch& launch) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : launch.environment) {
        // An empty string still sets the variable; only an absent value removes it.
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

}  // namespace

ProgramRun run_program(const std::string& program, const ProgramLaunch& launch) {
    ProgramRun run;
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        // Here and on a failed spawn, exit_status stays empty and signal 0, so this text alone
        // tells the failure.
        run.standard_error = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks close-on-exec, so descriptor 2 survives the exec while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!launch.working_directory.empty()) {
        // Takes effect before the exec, so a relative program path is resolved from this
        // directory.
        posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());
    }

    std::vector<std::string> environment = child_environment(launch);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        // These pointers reach into the strings of environment, which must stay unchanged until
        // the spawn returns.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string argv0 = program;
    std::array<char*, 2> argv{argv0.data(), nullptr};

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end must go as well, or read would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        run.standard_error = "spawn failed";
        return run;
    }

    std::thread acting;
    if (launch.while_running) {
        acting = std::thread(launch.while_running, pid);
    }

    // Standard error reaches its end when the process is gone, whatever its threads were doing.
    const auto deadline = started + launch.limit;
    std::array<char, 4096> buffer{};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Whole milliseconds only: with 0.5 ms left the count is 0 and the run counts as timed
        // out.
        if (left.count() <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd readable{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::read(pipe_fds[0], buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        run.standard_error.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    // Before the child is reaped, so that its process id cannot have been given to another.
    if (acting.joinable()) {
        acting.join();
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Includes the time spent waiting for while_running to return.
    run.elapsed = std::chrono::steady_clock::now() - started;
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace plenko::test
