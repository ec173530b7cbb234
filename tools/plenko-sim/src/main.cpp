// plenko-sim: a hardware-free stand-in for everything around plenko-mdb and plenko-topup, on
// loopback only. See --help and the comment at the top of scenarios/morning.scenario.

#include <signal.h>
#include <sys/signalfd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "plenko-core/src/config/config_common.hpp"
#include "tools/plenko-sim/src/options.hpp"
#include "tools/plenko-sim/src/scenario.hpp"
#include "tools/plenko-sim/src/simulator.hpp"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace plenko::sim;

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = parse_options(arguments);
    if (!options) {
        std::cerr << "plenko-sim: " << options.error() << "\n\n" << usage();
        return kUsageError;
    }
    if (options->help) {
        std::cout << usage();
        return 0;
    }

    const auto text = plenko::read_text_file(options->scenario_path);
    if (!text) {
        std::cerr << "plenko-sim: cannot read " << options->scenario_path << ": " << text.error().text()
                  << '\n';
        return kUsageError;
    }
    auto scenario = parse_scenario(*text);
    if (!scenario) {
        std::cerr << "plenko-sim: " << options->scenario_path << ": " << scenario.error() << '\n';
        return kUsageError;
    }

    // The terminating signals are taken by the main loop through a signalfd, so that the
    // simulator always stops its program and removes its files. They are blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &stopping, nullptr) != 0) {
        std::cerr << "plenko-sim: cannot block signals\n";
        return 1;
    }
    plenko::UniqueFd signals(signalfd(-1, &stopping, SFD_CLOEXEC));
    if (!signals.valid()) {
        std::cerr << "plenko-sim: cannot create a signalfd\n";
        return 1;
    }

    auto simulator = Simulator::create(std::move(*options), std::move(*scenario), std::move(signals));
    if (!simulator) {
        std::cerr << "plenko-sim: " << simulator.error() << '\n';
        return 1;
    }
    return (*simulator)->run();
}
