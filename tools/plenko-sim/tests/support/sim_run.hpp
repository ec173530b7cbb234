#pragma once

// plenko-sim as a child process for the end-to-end tests, with every line it printed: the
// bundled scenarios played against the real programs, typed customers, signals.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/src/process/child_program.hpp"

namespace plenko::sim {

// Generous enough for a loaded machine with sanitizers; every wait ends as soon as its
// condition holds.
inline constexpr std::chrono::seconds kSimPatience{90};

// The directory of the bundled scenarios.
inline const std::string kScenarios = PLENKO_SIM_SCENARIOS;

class SimRun {
public:
    using Environment = decltype(testing::ChildOptions::environment);

    explicit SimRun(std::vector<std::string> arguments,
                    testing::ChildOptions::Input input = testing::ChildOptions::Input::Null,
                    Environment environment = {}, std::chrono::seconds patience = kSimPatience);

    // Waits until `condition` holds for the lines printed so far.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& condition);
    bool wait_for_text(const std::string& text);

    // Reads the output to its end and returns the exit status; nothing if it does not end.
    std::optional<int> wait_for_exit();

    void type(const std::string& text);
    void end_typing() { program_.close_input(); }
    void interrupt() const;

    // The lines that start with `prefix`, in order.
    [[nodiscard]] std::vector<std::string> lines_starting(std::string_view prefix) const;
    [[nodiscard]] std::string output() const;
    // The pid of the program plenko-sim started, as it announced it.
    [[nodiscard]] std::optional<pid_t> started_pid() const;

    std::vector<std::string> lines;

private:
    // Takes what is printed until the deadline; false once it has passed.
    bool read_until(std::chrono::steady_clock::time_point deadline);

    std::chrono::seconds patience_;
    testing::ChildProgram program_;
};

}  // namespace plenko::sim
