#pragma once

// Running code whose journal entries must go to a test's capture instead of the machine's
// journal. libsystemd always sends to /run/systemd/journal/socket, so the code runs in a
// private mount namespace where that directory is an empty tmpfs and the capture socket is
// bind-mounted at the fixed path. Mounts made there never reach the rest of the machine.
// Creating the namespace needs CAP_SYS_ADMIN (root, outside a locked-down container).

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plenko::testing {

// Why code could not be put into a private journal.
struct IsolationFailure {
    enum class Kind : std::uint8_t {
        Refused,  // the system does not allow a private mount namespace here
        Failed,   // a mount or another step failed, or the program could not be started
    };
    Kind kind = Kind::Failed;
    std::string text;  // the step and the operating system's description
};

// Moves the calling process into a private mount namespace in which
// /run/systemd/journal/socket is `capture_socket`, or does not exist when it is nothing.
// Meant for a process of its own (a benchmark, a child): the calling process keeps the view.
[[nodiscard]] std::expected<void, IsolationFailure> enter_private_journal(
    const std::optional<std::filesystem::path>& capture_socket);

enum class JournalStream : std::uint8_t {
    StandardError,  // JOURNAL_STREAM names the child's standard error, as under systemd
    Unset,          // JOURNAL_STREAM is removed from the child's environment
    OtherFile,      // JOURNAL_STREAM names another file, as when left over from a parent
};

enum class Mounts : std::uint8_t {
    Private,  // the private journal described above
    Shared,   // the machine's own view: only for runs that never reach the journal
};

struct PrivateJournalRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    Mounts mounts = Mounts::Private;
    std::optional<std::filesystem::path> capture_socket;  // nothing: no journal socket at all
    JournalStream journal_stream = JournalStream::StandardError;
    std::filesystem::path stderr_file;  // created or truncated; receives the child's standard error
    // For a test that acts on the running program: called once the program runs, with its
    // process id; the run then waits for the program's end.
    std::function<void(pid_t)> while_running;
};

struct ChildExit {
    int wait_status = 0;  // as waitpid reports it
    [[nodiscard]] bool succeeded() const noexcept;
};

// Runs the program to its end, in a private journal unless told otherwise (see
// enter_private_journal), with the environment of this process apart from JOURNAL_STREAM.
[[nodiscard]] std::expected<ChildExit, IsolationFailure> run_with_private_journal(
    const PrivateJournalRun& run);

}  // namespace plenko::testing
