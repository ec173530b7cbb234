#pragma once

// A program's metrics file and when to rewrite it. Rewriting after every idle poll costs a file
// creation twice a second for nothing an operator reads, while a file that stops changing must
// still mean a dead or hung program: so the file is rewritten as soon as something an operator
// watches changed, and otherwise every kIdleRewrite. A failing file (a missing or read-only
// folder) is reported once per cause and its recovery once, not on every rewrite.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/ops/textfile.hpp"

namespace plenko {

// Why the caller would rewrite the file now.
enum class MetricsChange : std::uint8_t {
    Watched,  // an outcome, a device or the backend coming or going, the owed count: at once
    Routine,  // counts that only add up (idle polls): at most every kIdleRewrite
};

class MetricsFile {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kIdleRewrite{15};

    // What a write changed in the file's health, for the journal.
    struct News {
        enum class Kind : std::uint8_t { Failing, Recovered };
        Kind kind = Kind::Failing;
        std::string text;  // the failure's description; empty for a recovery
    };

    // Removes what an earlier run of the program left of its temporary files.
    explicit MetricsFile(std::filesystem::path path);

    [[nodiscard]] bool due(MetricsChange change, Clock::time_point now) const noexcept;

    // Replaces the file (without a flush: the figures are rewritten soon anyway); tells of a
    // failure with a cause other than the last one's, and of the first success after failures.
    [[nodiscard]] std::optional<News> write(std::string_view content, Clock::time_point now);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct Cause {
        TextfileStep step;
        int error_number;
        friend bool operator==(const Cause&, const Cause&) = default;
    };

    std::filesystem::path path_;
    std::optional<Clock::time_point> last_attempt_;
    std::optional<Cause> failing_;
};

}  // namespace plenko
