#pragma once

// What /proc tells about a running process: resident memory, CPU time, open descriptors.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace plenko::testing {

struct ProcessStats {
    std::size_t resident_kib = 0;       // VmRSS
    std::size_t peak_resident_kib = 0;  // VmHWM
    // Most of the resident memory is pages of shared libraries (libcrypto, libcurl, libstdc++),
    // which every process using them shares. These two say what the daemon holds of its own.
    std::size_t anonymous_kib = 0;          // RssAnon: heap, stacks, private data
    std::size_t proportional_kib = 0;       // Pss: shared pages divided among their users
    std::chrono::milliseconds cpu_time{0};  // user + system
    std::size_t open_fds = 0;
};

// Nothing when the process is gone or /proc cannot be read.
[[nodiscard]] std::optional<ProcessStats> process_stats(pid_t pid);

}  // namespace plenko::testing
