// Start-up figures of the kiosk program: the time from starting plenko-topup to its exit when its
// window closes itself right after the first frame (an upper bound on start to first frame), and
// the peak resident memory of such a run. Runs the program with the mock card reader on whatever
// Qt platform QT_QPA_PLATFORM names (offscreen when unset); under Xvfb: xvfb-run -a with
// QT_QPA_PLATFORM=xcb.
//
// Usage: bench-kiosk-startup [plenko-topup program] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/src/files/config_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/process/run_program.hpp"

namespace {

using plenko::testing::ChildOptions;
using plenko::testing::ProgramRun;
using plenko::testing::run_program;

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : PLENKO_TOPUP_PROGRAM;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    const plenko::testing::ScratchDir dir;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    ChildOptions launch;
    launch.binary = program;
    launch.environment = {
        {"PLENKO_CONFIG",
         dir.write_file("kiosk.toml", plenko::testing::to_toml(plenko::testing::KioskToml{})).string()},
        {"PLENKO_TOPUP_QUIT_AFTER_MS", "0"},
        {"QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen"},
    };
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        launch.environment.emplace_back("XDG_RUNTIME_DIR", dir.path().string());
    }

    std::vector<double> seconds;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const ProgramRun run = run_program(launch);
        if (run.exit_code() != 0) {
            std::fprintf(stderr, "run %d ended with %s\n%s", i, run.ending().c_str(),
                         run.standard_error.c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(run.elapsed).count());
        peak = std::max(peak, run.peak_resident_kib.value_or(0));
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("platform %s, %d runs\n", platform != nullptr ? platform : "offscreen", runs);
    std::printf("start to exit after the first frame: min %.0f ms, median %.0f ms, max %.0f ms\n",
                seconds.front() * 1000, seconds[seconds.size() / 2] * 1000, seconds.back() * 1000);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(peak) / 1024.0);
    return 0;
}
