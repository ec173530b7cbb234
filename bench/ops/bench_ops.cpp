// The cost of what a cycle adds for operators: building and sending one native journal entry
// (through the real libsystemd into a stand-in journal socket that a second thread drains),
// against today's single standard-error line; and rendering the daemon's metrics and replacing
// the textfile, on tmpfs (where node_exporter's directory usually lives) and on a disk.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/textfile.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-mdb/src/daemon_events.hpp"
#include "plenko-mdb/src/daemon_metrics.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/journal/journal_capture.hpp"
#include "testing/src/journal/private_journal.hpp"

namespace {

using namespace std::chrono_literals;

// The journal stand-in for the whole run; nothing when no private namespace could be made.
struct JournalStandIn {
    plenko::testing::ScratchDir dir{"plenko-bench-ops"};
    std::optional<plenko::testing::JournalCapture> capture;
    std::string unavailable;  // why there is no stand-in
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received{0};
    std::thread drain;

    JournalStandIn() {
        auto bound = plenko::testing::JournalCapture::bind(dir.path() / "journal.socket");
        if (!bound) {
            unavailable = bound.error();
            return;
        }
        if (auto entered = plenko::testing::enter_private_journal(bound->path()); !entered) {
            unavailable = entered.error().text;
            return;
        }
        capture.emplace(std::move(*bound));
        // Short waits, so that the draining thread notices the end of the run.
        const timeval wait{0, 50000};
        ::setsockopt(capture->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        drain = std::thread([this] {
            char buffer[4096];
            while (!stop.load()) {
                if (::recv(capture->fd(), buffer, sizeof buffer, 0) >= 0) {
                    received.fetch_add(1);
                }
            }
        });
    }
    ~JournalStandIn() {
        stop = true;
        if (drain.joinable()) {
            drain.join();
        }
    }
};

JournalStandIn& journal() {
    static JournalStandIn stand_in;  // entered once, before any benchmark runs
    return stand_in;
}

plenko::LogRecord cycle_record() {
    return plenko::LogRecord::stderr_line("cycle: Committed", plenko::Priority::Info)
        .field(plenko::fields::event, "cycle")
        .field(plenko::fields::outcome, "Committed")
        .field(plenko::fields::uid, "04A1B2C3D4E5F6")
        .field(plenko::fields::item, 12)
        .field(plenko::fields::amount, "1.50")
        .field(plenko::fields::uuid, "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41")
        .field("PLENKO_BALANCE_USEC", 48213us)
        .field("PLENKO_RESERVE_USEC", 61002us)
        .field("PLENKO_COMMIT_USEC", 55120us);
}

void BM_BuildCycleRecord(benchmark::State& state) {
    for (auto _ : state) {
        auto record = cycle_record();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_BuildCycleRecord);

// One cycle's journal entry: the record with nine fields built and sent.
void BM_JournalEntry(benchmark::State& state) {
    JournalStandIn& stand_in = journal();
    if (!stand_in.capture) {
        state.SkipWithError(("no stand-in journal: " + stand_in.unavailable).c_str());
        return;
    }
    plenko::EventLog log(plenko::EventLog::Destination::Journal);
    const std::uint64_t before = stand_in.received.load();
    for (auto _ : state) {
        log.write(cycle_record());
    }
    // Sends block while the socket's queue is full, so every entry arrives; allow the drain to
    // finish the last few before counting.
    const auto sent = static_cast<std::uint64_t>(state.iterations());
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (stand_in.received.load() - before < sent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    state.counters["received"] = static_cast<double>(stand_in.received.load() - before);
}
BENCHMARK(BM_JournalEntry);

// Today's cost for comparison: the cycle line written to standard error (here /dev/null).
void BM_StandardErrorLine(benchmark::State& state) {
    const plenko::UniqueFd saved(::dup(STDERR_FILENO));
    const plenko::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDERR_FILENO);
    plenko::EventLog log(plenko::EventLog::Destination::StandardError);
    for (auto _ : state) {
        log.write(cycle_record());
    }
    ::dup2(saved.get(), STDERR_FILENO);
}
BENCHMARK(BM_StandardErrorLine);

// The daemon's own entry for a committed vend, from the session's report (every phase timed),
// built and sent: what each vend cycle costs under systemd.
void BM_DaemonCycleEntry(benchmark::State& state) {
    JournalStandIn& stand_in = journal();
    if (!stand_in.capture) {
        state.SkipWithError(("no stand-in journal: " + stand_in.unavailable).c_str());
        return;
    }
    plenko::CycleReport report;
    report.uid = "04A1B2C3D4E5F6";
    report.item = "12";
    report.amount = "1.50";
    report.uuid = "0b6c5c5e-3b0e-4c0f-9a53-6f1d2f0e8a41";
    for (auto& phase : report.phases) {
        phase = 48213us;
    }
    report.total = 301234us;
    const plenko::Result<plenko::Outcome> committed = plenko::Outcome::Committed;
    plenko::EventLog log(plenko::EventLog::Destination::Journal);
    for (auto _ : state) {
        log.write(plenko::cycle_record(committed, report));
    }
}
BENCHMARK(BM_DaemonCycleEntry);

const plenko::ProgramFacts kProgram{"plenko_mdb", "plenko-mdb", "0.1.0", plenko::WallClock::now()};

plenko::DaemonMetrics busy_daemon() {
    plenko::DaemonMetrics metrics;
    for (std::size_t i = 0; i < metrics.cycles.size(); ++i) {
        metrics.cycles[i] = 1000 * (i + 1);
    }
    metrics.cycle_errors[1] = 17;
    metrics.backend.errors[4] = 23;
    metrics.backend.succeeded(plenko::MetricsClock::now());
    metrics.link_resets = 2;
    metrics.pending_settlements = 1;
    metrics.oldest_pending = plenko::WallClock::now();
    metrics.sold_cents = 123450;
    return metrics;
}

void BM_RenderDaemonMetrics(benchmark::State& state) {
    const plenko::DaemonMetrics metrics = busy_daemon();
    for (auto _ : state) {
        auto text = plenko::render_metrics(metrics, kProgram, plenko::MetricsClock::now());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderDaemonMetrics);

// One cycle's metrics update: render and replace the file (write, fsync if synced, rename).
// First argument: 0 writes to tmpfs (/dev/shm), 1 to the disk under /var/tmp; second: 0
// synced, 1 unsynced.
void BM_RewriteMetricsFile(benchmark::State& state) {
    const char* root = state.range(0) == 0 ? "/dev/shm" : "/var/tmp";
    const auto durability = state.range(1) == 0 ? plenko::Durability::Synced : plenko::Durability::Unsynced;
    const auto dir = plenko::testing::ScratchDir::create(std::string(root) + "/plenko-bench");
    if (!dir) {
        state.SkipWithError(dir.error().c_str());
        return;
    }
    const std::filesystem::path path = dir->file("plenko-mdb.prom");
    const plenko::DaemonMetrics metrics = busy_daemon();
    for (auto _ : state) {
        const auto text = plenko::render_metrics(metrics, kProgram, plenko::MetricsClock::now());
        if (!plenko::replace_file_atomically(path, text, durability)) {
            state.SkipWithError("replacing the file failed");
            break;
        }
    }
    state.SetLabel(std::string(root) + (durability == plenko::Durability::Synced ? " synced" : " unsynced"));
}
BENCHMARK(BM_RewriteMetricsFile)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace

int main(int argc, char** argv) {
    // The namespace is entered before the benchmark library starts any thread of its own.
    (void)journal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
