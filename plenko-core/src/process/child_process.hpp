#pragma once

// Running a short-lived helper program to completion with its output captured, as the
// Proxmark3 reader does for every poll. The child never outlives the call: when the deadline
// passes it is killed and reaped before the call returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace plenko {

// How a finished child ended and everything it wrote.
struct ChildOutcome {
    int wait_status = 0;  // as waitpid reports it
    std::string out;      // standard output
    std::string err;      // standard error

    // True when the child exited normally with status 0.
    [[nodiscard]] bool succeeded() const noexcept;
};

struct ChildFailure {
    enum class Kind : std::uint8_t {
        Spawn,           // the program could not be started
        Wait,            // asking whether the child had ended failed
        DeadlinePassed,  // the child was still running at the deadline and has been killed
        OutputTooLarge,  // the child wrote more than the output cap and has been killed
    };

    Kind kind = Kind::Spawn;
    std::string text;  // the operating system's description; empty for DeadlinePassed and OutputTooLarge
};

// The most a child may write, both streams together. A client reporting one card writes a few
// KiB; one that floods its output (a debug switch left on, a broken device spewing) would
// otherwise fill the memory before its deadline.
inline constexpr std::size_t kMaxChildOutput = 1024 * 1024;

// Starts `program` (looked up in PATH when it holds no slash) with `args` after it, without a
// shell. Standard input is /dev/null; standard output and standard error go to pipes that are
// drained while the child runs, so a child that writes more than a pipe holds never stalls.
// Whether the child has ended is asked at once and then after every step of at most 50 ms; a
// step ends early when output arrives or the system reports the child's end. On the deadline
// the child's whole process group is killed, so helpers it started cannot keep the device
// busy. Once the child has written more than `output_cap` bytes it is killed the same way,
// and nothing beyond the cap is read. The child runs in a process group of its own, with
// default SIGPIPE handling and no blocked signals, whatever the caller has set up for itself.
[[nodiscard]] std::expected<ChildOutcome, ChildFailure> run_child(
    const std::string& program, std::span<const std::string> args,
    std::chrono::steady_clock::time_point deadline, std::size_t output_cap = kMaxChildOutput);

// The usual notation of a wait status: "exit status: 1", "signal: 9 (SIGKILL)", with
// " (core dumped)" when the system says so.
[[nodiscard]] std::string describe_wait_status(int wait_status);

}  // namespace plenko
