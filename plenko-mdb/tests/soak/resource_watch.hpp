#pragma once

// The daemon's memory and descriptors over a soak that restarts it now and then: samples taken
// while it is settled between two ordinary cycles, and one as each process ends.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/src/process/process_stats.hpp"

namespace plenko::soak {

class ResourceWatch {
public:
    enum class When : std::uint8_t {
        Settled,  // after an ordinary cycle without a fault
        Ending,   // just before the process is ended by a signal
        Drained,  // after the run, once the daemon has idled: perhaps a process without a
                  // request yet, so its descriptors are not compared
    };

    struct Sample {
        int cycle = 0;
        int generation = 0;  // which daemon process, from 0
        When when = When::Settled;
        testing::ProcessStats stats;
    };

    struct Findings {
        bool descriptors_flat = true;
        bool memory_flat = true;
        std::string descriptors_detail;
        std::string memory_detail;
    };

    // The sample taken, or nothing when /proc could not be read.
    const Sample* sample(pid_t pid, int cycle, int generation, When when);

    [[nodiscard]] const std::vector<Sample>& samples() const noexcept { return samples_; }

    // Descriptors: the same count at every settled sample. Memory: no process holds more than
    // kMemoryHeadroomKib of anonymous memory above its own first sample, and no sample above
    // the first one of the run by more than that.
    [[nodiscard]] Findings check() const;

    static constexpr std::size_t kMemoryHeadroomKib = 1024;

private:
    std::vector<Sample> samples_;
};

}  // namespace plenko::soak
