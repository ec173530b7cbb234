// Start-up figures of the kiosk program: the time from starting plenko-topup to its exit when its
// window closes itself right after the first frame (an upper bound on start to first frame), and
// the peak resident memory of such a run. Runs the program with the mock card reader on whatever
// Qt platform QT_QPA_PLATFORM names (offscreen when unset); under Xvfb: xvfb-run -a with
// QT_QPA_PLATFORM=xcb.
//
// Usage: bench-kiosk-startup [plenko-topup program] [runs]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig = R"([ostrum]
base_url = "http://127.0.0.1:9"
device_token = "bench"

[card_reader]
kind = "mock"

[topup]
amount_steps = [500, 1000, 2000]
custom_min = 100
custom_max = 20000
poll_interval_secs = 1
poll_timeout_secs = 60
idle_timeout_secs = 60
result_screen_secs = 5
)";

struct Run {
    double seconds = 0;
    long peak_rss_kib = 0;
    int status = -1;
};

Run run_once(const std::string& program) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    Run run;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peak_rss_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : PLENKO_TOPUP_PROGRAM;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    const fs::path dir = fs::temp_directory_path() / ("bench-kiosk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path config = dir / "kiosk.toml";
    std::ofstream(config) << kConfig;
    ::setenv("PLENKO_CONFIG", config.c_str(), 1);
    ::setenv("PLENKO_TOPUP_QUIT_AFTER_MS", "0", 1);
    ::setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen",
             1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
    fs::permissions(dir, fs::perms::owner_all);

    std::vector<double> seconds;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = run_once(program);
        if (run.status != 0) {
            std::fprintf(stderr, "run %d ended with status %d\n", i, run.status);
            fs::remove_all(dir);
            return 1;
        }
        seconds.push_back(run.seconds);
        peak = std::max(peak, run.peak_rss_kib);
    }
    fs::remove_all(dir);
    std::sort(seconds.begin(), seconds.end());
    std::printf("platform %s, %d runs\n", std::getenv("QT_QPA_PLATFORM"), runs);
    std::printf("start to exit after the first frame: min %.0f ms, median %.0f ms, max %.0f ms\n",
                seconds.front() * 1000, seconds[seconds.size() / 2] * 1000, seconds.back() * 1000);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(peak) / 1024.0);
    return 0;
}
