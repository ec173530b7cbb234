/*
 * Collects process samples during the run and judges them in one pass at the end, against two
 * baselines: the first sample of the same daemon process and the first settled sample of the run.
 * The samples must be stored in the order taken, since "first" means first in the vector.
 */
#include "plenko-mdb/tests/soak/resource_watch.hpp"

#include <map>

namespace plenko::soak {

// The pointer leads into the vector, so it holds only until the next sample is added.
const ResourceWatch::Sample* ResourceWatch::sample(pid_t pid, int cycle, int generation, When when) {
    const auto stats = testing::process_stats(pid);
    if (!stats) {
        return nullptr;
    }
    samples_.push_back(Sample{cycle, generation, when, *stats});
    return &samples_.back();
}

ResourceWatch::Findings ResourceWatch::check() const {
    Findings findings;
    const Sample* first_settled = nullptr;
    std::map<int, const Sample*> first_of_generation;
    for (const Sample& sample : samples_) {
        // emplace leaves an existing entry alone, so each generation keeps its first sample as
        // baseline.
        const auto [first, inserted] = first_of_generation.emplace(sample.generation, &sample);
        const std::size_t anonymous = sample.stats.anonymous_kib;
        if (!inserted && anonymous > first->second->stats.anonymous_kib + kMemoryHeadroomKib) {
            findings.memory_flat = false;
            findings.memory_detail += "process " + std::to_string(sample.generation) + " grew to " +
                                      std::to_string(anonymous) + " KiB by cycle " +
                                      std::to_string(sample.cycle) + "; ";
        }
        if (sample.when != When::Settled) {
            continue;
        }
        if (first_settled == nullptr) {
            first_settled = &sample;
            continue;
        }
        // Compared with the first settled sample, not the previous one, so a slow drift cannot
        // pass unnoticed.
        if (sample.stats.open_fds != first_settled->stats.open_fds) {
            findings.descriptors_flat = false;
            findings.descriptors_detail += std::to_string(sample.stats.open_fds) + " descriptors at cycle " +
                                           std::to_string(sample.cycle) + "; ";
        }
        // With 5000 KiB at first, 6024 still passes and 6025 does not.
        if (anonymous > first_settled->stats.anonymous_kib + kMemoryHeadroomKib) {
            findings.memory_flat = false;
            findings.memory_detail +=
                std::to_string(anonymous) + " KiB at cycle " + std::to_string(sample.cycle) + "; ";
        }
    }
    return findings;
}

}  // namespace plenko::soak
