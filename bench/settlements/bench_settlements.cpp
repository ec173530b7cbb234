// The cost of the pending-settlements queue to a vend cycle. Keeping a settlement writes one
// transaction that is synced to the disk before owe returns, so its time is the disk's sync
// time; the scratch directory lies under TMPDIR (or /tmp), which must be on the disk to be
// measured, not on a tmpfs. A round in which nothing is due runs after every cycle and must
// cost next to nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/src/settlement_stores.hpp"
#include "testing/src/files/scratch_dir.hpp"

namespace {

using namespace plenko;

std::string uuid_number(std::int64_t number) {
    return "bench-" + std::to_string(number);
}

// A fresh database in `dir`, or nothing after marking the benchmark as skipped.
std::unique_ptr<SettlementStore> open_store(benchmark::State& state, const testing::ScratchDir& dir) {
    auto store = SqliteSettlementStore::open((dir.path() / "pending.db").string());
    if (!store) {
        state.SkipWithError(store.error().error.display().c_str());
        return nullptr;
    }
    return std::move(*store);
}

// One synced insert per iteration; the table grows by one row each time.
void BM_DurableKeep(benchmark::State& state) {
    const testing::ScratchDir dir;
    auto store = open_store(state, dir);
    if (!store) {
        return;
    }
    auto queue = SettlementQueue::load(std::move(store));
    if (!queue) {
        state.SkipWithError(queue.error().display().c_str());
        return;
    }
    std::int64_t number = 0;
    for (auto _ : state) {
        if (!queue->owe({.uuid = uuid_number(++number), .kind = SettlementKind::Commit})) {
            state.SkipWithError("owe failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DurableKeep)->UseRealTime()->Unit(benchmark::kMillisecond);

// A settlement kept and then taken by the backend: the two synced writes a retried one costs.
void BM_DurableKeepAndSettle(benchmark::State& state) {
    const testing::ScratchDir dir;
    const auto store = open_store(state, dir);
    if (!store) {
        return;
    }
    std::int64_t number = 0;
    for (auto _ : state) {
        const PendingSettlement settlement{.uuid = uuid_number(++number), .kind = SettlementKind::Release};
        if (!store->add(settlement) || !store->remove(settlement.uuid)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_DurableKeepAndSettle)->UseRealTime()->Unit(benchmark::kMillisecond);

// A round after a cycle while an outage keeps `range(0)` settlements waiting, none of them due.
void BM_RoundWithNothingDue(benchmark::State& state) {
    auto queue = SettlementQueue::load(std::make_unique<MemorySettlementStore>());
    for (std::int64_t number = 0; number < state.range(0); ++number) {
        (void)queue->owe({.uuid = uuid_number(number), .kind = SettlementKind::Commit});
    }
    const SettleFn never_called = [](SettlementKind, const std::string&) -> ApiResult<void> { return {}; };
    for (auto _ : state) {
        auto round = queue->retry_due(never_called);
        benchmark::DoNotOptimize(round);
    }
}
BENCHMARK(BM_RoundWithNothingDue)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
