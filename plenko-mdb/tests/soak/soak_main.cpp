// The daemon's soak: vend cycles with random outcomes and faults around the real plenko-mdb
// (board link drops, garbled lines, backend outages, reader unplugs, kill -9 and SIGTERM
// restarts, kill -9 between the attempts of a failing commit), every cycle checked as it goes
// and, at the end, every vend settled exactly once with the backend. Exits 0 when every
// invariant held.
//
//   plenko-mdb-soak [--cycles N] [--seed S] [--faults fast|all] [--fault-kinds K,K,...]
//                   [--memory-check on|off]
//
// The fault kinds are garbled, link-drop, reader-unplug, kill, terminate, outage and
// commit-kill; all of them by default (the fast mix draws no link drop and no unplug).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "plenko-mdb/tests/soak/soak.hpp"

namespace {

std::optional<plenko::soak::SoakOptions> parse(int argc, char** argv) {
    plenko::soak::SoakOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view text = argv[i + 1];
        if (name == "--cycles") {
            options.cycles = std::atoi(argv[i + 1]);
        } else if (name == "--seed") {
            options.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (name == "--faults" && (text == "fast" || text == "all")) {
            options.faults = text == "fast" ? plenko::soak::FaultMix::Fast : plenko::soak::FaultMix::Full;
        } else if (name == "--memory-check" && (text == "on" || text == "off")) {
            options.memory_checked = text == "on";
        } else if (const auto kinds = plenko::soak::parse_fault_kinds(text);
                   name == "--fault-kinds" && kinds) {
            options.kinds = *kinds;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.cycles < 1) {
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // A long soak runs for minutes: its progress lines should show as they come, even in a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: %s [--cycles N] [--seed S] [--faults fast|all] [--fault-kinds "
            "garbled,link-drop,reader-unplug,kill,terminate,outage,commit-kill] [--memory-check on|off]\n",
            argv[0]);
        return 2;
    }
    return plenko::soak::run_soak(*options) ? 0 : 1;
}
