/*
 * Compares the daemon's new lines with the whole pattern a cycle expects, then moves the cursor on
 * whether or not they matched, and tallies them by kind only on a match.
 */
#include "plenko-mdb/tests/soak/report_lines.hpp"

#include <string_view>
#include <vector>

namespace plenko::soak {

namespace {

bool passed_over(std::string_view line) {
    return line == "cycle: NoCard";
}

// "error: api: http 503" counts as "error: api".
std::string kind_of(std::string_view line) {
    // A line with fewer than two colons is its own kind, because substr then runs to the end.
    const auto second_colon = line.find(':', line.find(':') + 1);
    return std::string(line.substr(0, second_colon));
}

}  // namespace

bool ReportLines::expect(const testing::WatchedProgram& daemon, const std::regex& pattern,
                         Clock::duration patience, std::string& seen) {
    std::size_t end = cursor_;
    std::vector<std::string> matched;
    const bool held = daemon.wait_until(
        [&](const std::vector<testing::WatchedProgram::Line>& lines) {
            // Rebuilt from the cursor at every evaluation, so a repeated check does not add the
            // same lines twice.
            seen.clear();
            matched.clear();
            for (std::size_t index = cursor_; index < lines.size(); ++index) {
                if (!passed_over(lines[index].text)) {
                    seen += lines[index].text + "\n";
                    matched.push_back(lines[index].text);
                }
            }
            end = lines.size();
            return std::regex_match(seen, pattern);
        },
        patience);
    cursor_ = end;
    if (held) {
        for (const std::string& line : matched) {
            ++tally_[kind_of(line)];
        }
    }
    return held;
}

}  // namespace plenko::soak
