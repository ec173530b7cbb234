// Figures of the vending daemon plenko-mdb, measured on the real program in the rig of its
// end-to-end tests (scripted board, fake ostrum service, card reader on a pseudo-terminal):
//
//   bench-daemon [--cycles N] [--idle-secs S]   the time the daemon adds to a vend, over HTTP
//                                               and HTTPS, connections per 100 backend
//                                               requests, peak memory, CPU time while waiting
//                                               for a card
//
// Run it from a RelWithDebInfo build: build/<dir>/bench/daemon/bench-daemon. The soak, which
// asserts, is the daemon's test plenko-mdb-soak.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/src/board/board_reader.hpp"
#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/process/process_stats.hpp"

namespace plenko::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using testing::BoardReader;
using testing::DaemonRig;
using testing::kPatience;
using testing::kUid;

constexpr int kWarmUpCycles = 20;

// When the card was presented and the funds offered, when the selection left the board and
// when the approval reached it.
struct VendTimes {
    Clock::time_point card_presented;
    Clock::time_point funds_offered;
    Clock::time_point selection_sent;
    Clock::time_point approval_arrived;
};

bool expect_line(BoardReader& lines, std::string_view expected, std::optional<BoardReader::Line>& received) {
    received = lines.next_session_line(kPatience);
    if (!received || !received->text.starts_with(expected)) {
        std::fprintf(stderr, "expected %.*s, got %s\n", static_cast<int>(expected.size()), expected.data(),
                     received ? received->text.c_str() : "nothing");
        return false;
    }
    return true;
}

// One successful vend of 1.50; nothing (with a message) when the daemon strays from it.
std::optional<VendTimes> vend_once(DaemonRig& rig, BoardReader& lines) {
    std::optional<BoardReader::Line> received;
    VendTimes times{};
    times.card_presented = Clock::now();
    if (auto presented = rig.cards.present(kUid); !presented) {
        std::fprintf(stderr, "%s\n", presented.error().c_str());
        return std::nullopt;
    }
    if (!expect_line(lines, "C,START,", received)) {
        return std::nullopt;
    }
    times.funds_offered = received->read_at;
    const std::size_t selection = rig.board.sent_count();
    rig.board.send_line("c,STATUS,VEND,1.50,12");
    const auto sent = rig.board.sent_line(selection, kPatience);
    if (!sent || !expect_line(lines, "C,VEND,1.50", received)) {
        return std::nullopt;
    }
    times.selection_sent = sent->read_at;
    times.approval_arrived = received->read_at;
    rig.board.send_line("c,VEND,SUCCESS");
    if (!expect_line(lines, "C,STOP", received)) {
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
    if (const auto stats = testing::process_stats(pid)) {
        std::printf(
            "  %-52s peak RSS %.2f MiB   RSS %.2f MiB (anonymous %.2f MiB, PSS %.2f MiB)   open fds %zu\n",
            what, static_cast<double>(stats->peak_resident_kib) / 1024.0,
            static_cast<double>(stats->resident_kib) / 1024.0,
            static_cast<double>(stats->anonymous_kib) / 1024.0,
            static_cast<double>(stats->proportional_kib) / 1024.0, stats->open_fds);
    }
}

const char* scheme_name(testing::Scheme scheme) {
    return scheme == testing::Scheme::Https ? "HTTPS" : "HTTP";
}

// The daemon against the fake ostrum service, which notes when each request arrived and when
// its answer left: both halves of the daemon's own time in a vend, the time from card to offer
// with the balance request (the board with delayed acknowledgements, as most TCP stacks have),
// the connections the daemon opened and its memory. Over HTTP the wait for a card follows.
bool measure(testing::Scheme scheme, int cycles, int idle_secs) {
    DaemonRig rig(DaemonRig::Options{.link = testing::ScriptedBoard::Link::Tcp,
                                     .mdb = testing::default_mdb(),
                                     .scheme = scheme,
                                     .acks = testing::ScriptedBoard::Acks::Delayed});
    rig.ostrum.add_card(kUid, "10000000.00");
    rig.answer_handshake();
    BoardReader lines(rig.board);
    rig.start();
    if (!lines.pass_handshake(kPatience)) {
        std::fprintf(stderr, "the daemon did not start: %s\n", rig.last_daemon_line().c_str());
        return false;
    }
    std::vector<double> inbound;
    std::vector<double> outbound;
    std::vector<double> offering;
    std::size_t requests = 0;
    for (int cycle = 0; cycle < kWarmUpCycles + cycles; ++cycle) {
        const auto times = vend_once(rig, lines);
        if (!times) {
            std::fprintf(stderr, "cycle %d failed; daemon said: %s\n", cycle, rig.last_daemon_line().c_str());
            return false;
        }
        const auto recorded = rig.ostrum.take_requests();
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
            outbound.push_back(Micros(times->approval_arrived - reserve->answered).count());
            offering.push_back(Micros(times->funds_offered - times->card_presented).count());
        }
    }
    std::printf("Time the daemon adds to a vend (%s with keep-alive, fake ostrum service):\n",
                scheme_name(scheme));
    print_spread("\"c,STATUS,VEND\" sent -> reserve request arrived", inbound);
    print_spread("reserve answer sent -> \"C,VEND\" arrived", outbound);
    std::printf("Card to offer, with the balance request (board with delayed acknowledgements):\n");
    print_spread("\"CARD:\" line sent -> \"C,START\" arrived", offering);
    const std::size_t connections = rig.ostrum.accepted_connections();
    std::printf("  connections opened at the backend: %zu for %zu requests = %.2f per 100 requests\n",
                connections, requests,
                100.0 * static_cast<double>(connections) / static_cast<double>(requests));

    if (scheme == testing::Scheme::Http) {
        // Waiting for a card: the serial reader's 500 ms poll is the only thing that runs.
        const auto before = testing::process_stats(rig.daemon->pid());
        const std::size_t enables_before = lines.enables_seen();
        const auto idle_start = Clock::now();
        static_cast<void>(lines.next_session_line(std::chrono::seconds(idle_secs)));
        const auto idle = std::chrono::duration<double>(Clock::now() - idle_start).count();
        const auto after = testing::process_stats(rig.daemon->pid());
        if (before && after) {
            std::printf("Waiting for a card (serial reader): %lld ms CPU in %.1f s, %zu empty cycles\n",
                        static_cast<long long>((after->cpu_time - before->cpu_time).count()), idle,
                        lines.enables_seen() - enables_before);
        }
    }
    print_memory("memory after the cycles:", rig.daemon->pid());
    return true;
}

struct Arguments {
    int cycles = 2000;
    int idle_secs = 10;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--cycles" && value > 0) {
            arguments.cycles = value;
        } else if (name == "--idle-secs" && value >= 0) {
            arguments.idle_secs = value;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    return arguments;
}

}  // namespace
}  // namespace plenko::bench

int main(int argc, char** argv) {
    using namespace plenko::bench;
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: %s [--cycles N] [--idle-secs S]\n", argv[0]);
        return 2;
    }
    const bool measured = measure(plenko::testing::Scheme::Http, arguments->cycles, arguments->idle_secs) &&
                          measure(plenko::testing::Scheme::Https, arguments->cycles, 0);
    return measured ? 0 : 1;
}
