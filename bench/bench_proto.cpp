// Lines per second through the board protocol: classifying received lines and rendering
// commands. Both sit on the path between the board's vend request and the daemon's answer.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "plenko-core/src/mdb/proto.hpp"

namespace {

// Parsing and encoding share one money format, so their figures rest on the same setting.
constexpr plenko::MoneyFormat kCents{1, 2};

// The figure is an average over six kinds of line, including one that is no ordinary status; a
// change to the mix shifts it even when the parser stays the same.
void BM_ParseEventMix(benchmark::State& state) {
    const std::array<std::string, 6> lines = {
        "c,STATUS,VEND,1.50,12\r\n",   "c,STATUS,IDLE\n", "c,VEND,SUCCESS\n", "c,ERR,VEND 3\n", "c,SET,OK\n",
        "c,SOMETHING,ELSE,ENTIRELY\n",
    };
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps by remainder: the seventh pass has i = 6, and 6 % 6 picks the first line
        // again. DoNotOptimize keeps the compiler from dropping a parse whose result nobody reads.
        benchmark::DoNotOptimize(plenko::parse_event(lines[i++ % lines.size()], kCents));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseEventMix);

void BM_ParseVendRequest(benchmark::State& state) {
    const std::string line = "c,STATUS,VEND,1.50,12\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenko::parse_event(line, kCents));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseVendRequest);

void BM_EncodeApproveVend(benchmark::State& state) {
    // Built before the loop, so that only encode is timed.
    const plenko::Command command = plenko::Command::approve_vend(150);
    for (auto _ : state) {
        benchmark::DoNotOptimize(command.encode(kCents));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeApproveVend);

// stop() takes no amount, which makes this the counterpart to the approval above.
void BM_EncodeStop(benchmark::State& state) {
    const plenko::Command command = plenko::Command::stop();
    for (auto _ : state) {
        benchmark::DoNotOptimize(command.encode(kCents));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeStop);

}  // namespace

BENCHMARK_MAIN();
