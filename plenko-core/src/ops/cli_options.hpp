#pragma once

// The command line both programs share. Without arguments a program starts its service; each
// flag answers one question and ends the program, so that an operator can ask without
// starting a second daemon against the board or opening a window:
//
//   --version       "<program> <version>" on standard output, exit status 0
//   --help          the usage on standard output, exit status 0
//   --check-config  the program's configuration check (config_check.hpp), 0 or 101
//   --probe         the program's commissioning probe (plenko-core/src/probe/), 0 or 1
//   a program's own flags, each a question of its own (plenko-mdb --pending)
//   anything else   the usage on standard error, exit status 2

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::cli {

inline constexpr int kUsageError = 2;

// A flag only one program answers.
struct Flag {
    std::string_view name;  // "--pending"
    // Its lines in --help, each indented as the shared flags' are.
    std::string_view help;
    // Answers and returns the exit status.
    std::function<int()> answer;
};

struct Program {
    std::string_view name;     // "plenko-mdb"
    std::string_view summary;  // what the program does, one line for --help
    // Checks the configuration and returns the exit status; runs only for --check-config.
    std::function<int()> check_config;
    // Tries the hardware and the backend and returns the exit status; runs only for --probe.
    std::function<int()> probe;
    std::vector<Flag> own_flags = {};
};

// The version of this build, for example "0.1.0".
[[nodiscard]] std::string_view version();

// The text --help prints.
[[nodiscard]] std::string usage(const Program& program);

// `arguments` without the program's name. Nothing when the program should start as usual;
// otherwise the flag has been handled and its exit status is returned.
[[nodiscard]] std::optional<int> handle_command_line(std::span<const char* const> arguments,
                                                     const Program& program);

// The same for main's own argc and argv.
[[nodiscard]] std::optional<int> handle_command_line(int argc, const char* const* argv,
                                                     const Program& program);

}  // namespace plenko::cli
