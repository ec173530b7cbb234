#pragma once

// What `--probe` prints: one line per step, "✓ <step>: <what was found>" or "✗ <step>: <the
// error>", each as soon as its step ends, so that an installer at a new box sees how far it got
// while a later step still waits (for a card, for the backend).

#include <cstddef>
#include <ostream>
#include <string_view>

namespace plenko::probe {

// The exit status of a probe with a failed step (or one that refused to run).
inline constexpr int kProbeFailed = 1;

class Checklist {
public:
    explicit Checklist(std::ostream& out) noexcept : out_(out) {}

    void pass(std::string_view step, std::string_view finding);
    void fail(std::string_view step, std::string_view error);
    // A line that is not a step's result, for example what the installer should do now.
    void note(std::string_view text);

    // 0 once at least one step ran and none failed, else kProbeFailed.
    [[nodiscard]] int exit_status() const noexcept;

private:
    void line(std::string_view mark, std::string_view step, std::string_view text);

    std::ostream& out_;
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace plenko::probe
