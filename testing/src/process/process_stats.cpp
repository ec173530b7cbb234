/*
 * Takes a snapshot of one process from the files under its /proc directory. status_kib picks
 * single values out of the status and smaps_rollup text, while the CPU ticks are taken from stat
 * by position. The sources are read one after another, so the figures can be a moment apart.
 * Missing memory lines, an unreadable stat or a failing fd listing give nothing instead of a
 * half-filled result; a missing Pss only leaves 0.
 */
#include "testing/src/process/process_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace plenko::testing {

namespace {

// The leading line feed and the colon make this match a whole key at the start of a line: "Pss"
// does not match "Pss_Anon:". A key on the very first line is not found.
std::optional<std::size_t> status_kib(const std::string& status, const std::string& key) {
    const auto at = status.find("\n" + key + ":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream value(status.substr(at + key.size() + 2));
    std::size_t kib = 0;
    value >> kib;
    return kib;
}

}  // namespace

std::optional<ProcessStats> process_stats(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    ProcessStats stats;

    std::ifstream status_file(proc / "status");
    const std::string status((std::istreambuf_iterator<char>(status_file)), std::istreambuf_iterator<char>());
    const auto resident = status_kib(status, "VmRSS");
    const auto peak = status_kib(status, "VmHWM");
    const auto anonymous = status_kib(status, "RssAnon");
    // A process that has ended but is not yet reaped still has a status file, without these memory
    // lines.
    if (!resident || !peak || !anonymous) {
        return std::nullopt;
    }
    stats.resident_kib = *resident;
    stats.peak_resident_kib = *peak;
    stats.anonymous_kib = *anonymous;

    std::ifstream rollup_file(proc / "smaps_rollup");
    const std::string rollup((std::istreambuf_iterator<char>(rollup_file)), std::istreambuf_iterator<char>());
    stats.proportional_kib = status_kib(rollup, "Pss").value_or(0);

    // Fields 14 and 15 of stat (user and system time in clock ticks) follow the command name,
    // which is in parentheses and may itself hold blanks.
    std::ifstream stat_file(proc / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    // Skips the parenthesis and the blank after it, so the first word read is field 3.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stoull(field);
        } else if (index == 15) {
            system = std::stoull(field);
        }
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second give
    // 2500 ms.
    stats.cpu_time =
        std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(ticks_per_second));

    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(proc / "fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++stats.open_fds;
    }
    if (error) {
        return std::nullopt;
    }
    return stats;
}

}  // namespace plenko::testing
