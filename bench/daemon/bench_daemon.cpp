// Figures of the vending daemon plenko-mdb, measured on the real program against loopback
// stand-ins for the board, the card reader and the backend:
//
//   bench-daemon [--cycles N] [--idle-secs S]   the time the daemon adds to a vend, connections
//                                               per 100 backend requests over HTTPS, peak
//                                               memory, CPU time while waiting for a card
//   bench-daemon --soak N [--seed S] [--faults fast|all]
//                                               N cycles with random outcomes and faults (board
//                                               link drops, garbled lines, backend outages,
//                                               reader unplugs, kill -9 and SIGTERM restarts),
//                                               checking every cycle and, at the end, that every
//                                               vend was settled exactly once
//
// Run it from a RelWithDebInfo build: build/<dir>/bench/daemon/bench-daemon.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/daemon/bench_rig.hpp"
#include "bench/daemon/probe_backend.hpp"
#include "bench/daemon/process_stats.hpp"
#include "bench/daemon/soak.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

const std::string kUid = "04A1B2C3";
constexpr int kWarmUpCycles = 20;

MdbConfig bench_mdb() {
    return MdbConfig{.scale_factor = 1,
                     .decimal_places = 2,
                     .session_timeout_secs = 5,
                     .commit_max_retries = 2,
                     .pending_settlements = std::nullopt};
}

// When the card was presented and the funds offered, when the selection left the board and
// when the approval reached it.
struct VendTimes {
    Clock::time_point card_presented;
    Clock::time_point funds_offered;
    Clock::time_point selection_sent;
    Clock::time_point approval_arrived;
};

bool expect_line(LineBoard& board, std::string_view expected, std::optional<LineBoard::Received>& received) {
    received = board.read_session_line(kPatience);
    if (!received || !received->text.starts_with(expected)) {
        std::fprintf(stderr, "expected %.*s, got %s\n", static_cast<int>(expected.size()), expected.data(),
                     received ? received->text.c_str() : "nothing");
        return false;
    }
    return true;
}

// One successful vend of 1.50; nothing (with a message) when the daemon strays from it.
std::optional<VendTimes> vend_once(BenchRig& rig) {
    std::optional<LineBoard::Received> received;
    VendTimes times{};
    times.card_presented = Clock::now();
    if (auto presented = rig.cards.present(kUid); !presented) {
        std::fprintf(stderr, "%s\n", presented.error().c_str());
        return std::nullopt;
    }
    if (!expect_line(rig.board, "C,START,", received)) {
        return std::nullopt;
    }
    times.funds_offered = received->read_at;
    times.selection_sent = rig.board.write_line("c,STATUS,VEND,1.50,12");
    if (!expect_line(rig.board, "C,VEND,1.50", received)) {
        return std::nullopt;
    }
    times.approval_arrived = received->read_at;
    rig.board.write_line("c,VEND,SUCCESS");
    if (!expect_line(rig.board, "C,STOP", received)) {
        return std::nullopt;
    }
    return times;
}

struct Spread {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&values](double share) {
        const auto index =
            static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    };
    return {rank(0.5), rank(0.99), values.back()};
}

void print_spread(const char* what, const std::vector<double>& micros) {
    const Spread s = spread(micros);
    std::printf("  %-52s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu cycles)\n", what, s.median,
                s.p99, s.max, micros.size());
}

void print_memory(const char* what, pid_t pid) {
    if (const auto stats = process_stats(pid)) {
        std::printf(
            "  %-52s peak RSS %.2f MiB   RSS %.2f MiB (anonymous %.2f MiB, PSS %.2f MiB)   open fds %zu\n",
            what, static_cast<double>(stats->peak_resident_kib) / 1024.0,
            static_cast<double>(stats->resident_kib) / 1024.0,
            static_cast<double>(stats->anonymous_kib) / 1024.0,
            static_cast<double>(stats->proportional_kib) / 1024.0, stats->open_fds);
    }
}

// Over plain HTTP to the probe backend, which knows when each answer left: both halves of the
// daemon's own time are exact.
bool measure_probe_latency(int cycles, int idle_secs) {
    ProbeBackend backend;
    BenchRig rig;
    if (!rig.start(backend.base_url(), std::nullopt, bench_mdb())) {
        return false;
    }
    std::vector<double> inbound;
    std::vector<double> outbound;
    std::vector<double> offering;
    for (int cycle = 0; cycle < kWarmUpCycles + cycles; ++cycle) {
        const auto times = vend_once(rig);
        if (!times) {
            std::fprintf(stderr, "cycle %d failed; daemon said: %s\n", cycle, rig.last_log_line().c_str());
            return false;
        }
        std::optional<ProbeBackend::Exchange> reserve;
        for (const auto& exchange : backend.take_exchanges()) {
            if (exchange.path == "/vend/reserve") {
                reserve = exchange;
            }
        }
        if (!reserve) {
            std::fprintf(stderr, "cycle %d: no reserve request recorded\n", cycle);
            return false;
        }
        if (cycle >= kWarmUpCycles) {
            inbound.push_back(Micros(reserve->arrived - times->selection_sent).count());
            outbound.push_back(Micros(times->approval_arrived - reserve->answered).count());
            offering.push_back(Micros(times->funds_offered - times->card_presented).count());
        }
    }
    std::printf("Time the daemon adds to a vend (HTTP, probe backend that stamps its answers):\n");
    print_spread("\"c,STATUS,VEND\" sent -> reserve request arrived", inbound);
    print_spread("reserve answer sent -> \"C,VEND\" arrived", outbound);
    std::printf("  backend connections opened: %zu\n", backend.connections());
    std::printf("Card to offer, with the balance request (board with delayed acknowledgements):\n");
    print_spread("\"CARD:\" line sent -> \"C,START\" arrived", offering);

    // Waiting for a card: the serial reader's 500 ms poll is the only thing that runs.
    const auto before = process_stats(rig.daemon->pid());
    const std::size_t enables_before = rig.board.enables_seen();
    const auto idle_start = Clock::now();
    static_cast<void>(rig.board.read_session_line(std::chrono::seconds(idle_secs)));
    const auto idle = std::chrono::duration<double>(Clock::now() - idle_start).count();
    const auto after = process_stats(rig.daemon->pid());
    if (before && after) {
        std::printf("Waiting for a card (serial reader): %lld ms CPU in %.1f s, %zu empty cycles\n",
                    static_cast<long long>((after->cpu_time - before->cpu_time).count()), idle,
                    rig.board.enables_seen() - enables_before);
    }
    print_memory("memory after the HTTP cycles and the wait:", rig.daemon->pid());
    return true;
}

// Over HTTPS to the fake ostrum service: connections per 100 requests, and the inbound half
// exactly. The fake notes only arrivals, so the outbound figure includes the fake's own work.
bool measure_https(int cycles) {
    testing::FakeOstrum ostrum(testing::Scheme::Https);
    ostrum.add_card(kUid, "10000000.00");
    BenchRig rig;
    if (!rig.start(ostrum.base_url(), ostrum.ca_file(), bench_mdb())) {
        return false;
    }
    std::vector<double> inbound;
    std::vector<double> round_trip;
    std::size_t requests = 0;
    for (int cycle = 0; cycle < kWarmUpCycles + cycles; ++cycle) {
        const auto times = vend_once(rig);
        if (!times) {
            std::fprintf(stderr, "cycle %d failed; daemon said: %s\n", cycle, rig.last_log_line().c_str());
            return false;
        }
        const auto recorded = ostrum.requests();
        ostrum.clear_requests();
        requests += recorded.size();
        const auto reserve = std::find_if(
            recorded.begin(), recorded.end(),
            [](const testing::RecordedRequest& r) { return r.endpoint == testing::Endpoint::Reserve; });
        if (reserve == recorded.end()) {
            std::fprintf(stderr, "cycle %d: no reserve request recorded\n", cycle);
            return false;
        }
        if (cycle >= kWarmUpCycles) {
            inbound.push_back(Micros(reserve->received - times->selection_sent).count());
            round_trip.push_back(Micros(times->approval_arrived - reserve->received).count());
        }
    }
    std::printf("HTTPS with keep-alive (fake ostrum service):\n");
    print_spread("\"c,STATUS,VEND\" sent -> reserve request arrived", inbound);
    print_spread("reserve arrived -> \"C,VEND\" arrived (incl. fake)", round_trip);
    const std::size_t connections = ostrum.accepted_connections();
    std::printf("  connections opened at the backend: %zu for %zu requests = %.2f per 100 requests\n",
                connections, requests,
                100.0 * static_cast<double>(connections) / static_cast<double>(requests));
    print_memory("memory after the HTTPS cycles:", rig.daemon->pid());
    return true;
}

struct Arguments {
    int cycles = 2000;
    int idle_secs = 10;
    std::optional<SoakOptions> soak;  // only with --soak
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    SoakOptions soak;
    bool soaking = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string_view text = argv[++i];
        const int value = std::atoi(argv[i]);
        if (name == "--cycles") {
            arguments.cycles = value;
        } else if (name == "--idle-secs") {
            arguments.idle_secs = value;
        } else if (name == "--soak") {
            soak.cycles = value;
            soaking = true;
        } else if (name == "--seed") {
            soak.seed = static_cast<unsigned>(value);
        } else if (name == "--faults" && (text == "fast" || text == "all")) {
            soak.faults = text == "fast" ? FaultMix::Fast : FaultMix::Full;
        } else {
            return std::nullopt;
        }
    }
    if (soaking) {
        arguments.soak = soak;
    }
    return arguments;
}

}  // namespace
}  // namespace plenko::bench

int main(int argc, char** argv) {
    using namespace plenko::bench;
    // A soak runs for minutes: its progress lines should show as they come, even in a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: %s [--cycles N] [--idle-secs S] | --soak N [--seed S] [--faults fast|all]\n",
                     argv[0]);
        return 2;
    }
    if (arguments->soak) {
        return run_soak(*arguments->soak) ? 0 : 1;
    }
    const bool measured =
        measure_probe_latency(arguments->cycles, arguments->idle_secs) && measure_https(arguments->cycles);
    return measured ? 0 : 1;
}
