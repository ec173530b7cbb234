/*
 * Runs the whole soak and judges it. For each cycle a script is drawn, tallied and played against
 * the daemon; a cycle that deviates is reported and the daemon recovered before the next, while
 * ordinary cycles give the chance to sample the process. After the last cycle the daemon is
 * drained first, then sampled, and only then audited, because settlements still pending would
 * otherwise count against it. The figures are printed before the invariants, and the result is the
 * conjunction of the verdicts.
 */
#include "plenko-mdb/tests/soak/soak.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plenko-mdb/tests/soak/cycle_player.hpp"
#include "plenko-mdb/tests/soak/resource_watch.hpp"

namespace plenko::soak {

namespace {

using Clock = std::chrono::steady_clock;

// A settlement kept by the daemon is retried at most every 30 s; one that has just failed when
// the cycles end is due within that, and the rest is room for the retry itself.
constexpr auto kDrainLimit = std::chrono::seconds(40);

// At most this many deviations and violations are printed one by one.
constexpr std::size_t kShown = 20;

// The card's balance at the start, in cents; each committed vend takes 1.50.
constexpr std::int64_t kStartCents = 10'000'000'000;
constexpr std::int64_t kPriceCents = 150;

// What was injected, for the figures.
struct Tally {
    // Indexed by the enumerators' values, so the enums must run from 0 without gaps and agree with
    // their count constants.
    std::array<int, kPlanCount> plans{};
    // Kind first, then phase. A cycle without a fault lands in the row of None under BeforeCard,
    // the default phase, and print_tally leaves that row out.
    std::array<std::array<int, kPhaseCount>, kFaultKindCount> faults{};
    std::array<int, kOutageCount> outages{};
    int outages_then_killed = 0;

    void add(const CycleScript& script) {
        ++plans[static_cast<std::size_t>(script.plan)];
        const Fault& fault = script.fault;
        ++faults[static_cast<std::size_t>(fault.kind)][static_cast<std::size_t>(fault.phase)];
        // The outage field defaults to ServerError, so counting it for other kinds would inflate
        // the 503 figure.
        if (fault.kind == FaultKind::BackendOutage) {
            ++outages[static_cast<std::size_t>(fault.outage)];
            outages_then_killed += fault.then_killed ? 1 : 0;
        }
    }
};

// Starts at a duration of zero, so the first cycle that took any time replaces it.
struct Longest {
    Clock::duration took{};
    int cycle = 0;
    CycleScript script;
};

// Gives one line for a script, for example "success, backend outage at the report (503, then kill
// -9)"; a cycle without a fault gives the plan's name alone.
std::string describe(const CycleScript& script) {
    std::string text(plan_name(script.plan));
    if (script.fault.kind != FaultKind::None) {
        text += ", " + std::string(fault_kind_name(script.fault.kind)) + " " +
                std::string(phase_name(script.fault.phase));
        if (script.fault.kind == FaultKind::BackendOutage) {
            text += " (" + std::string(outage_name(script.fault.outage)) +
                    (script.fault.then_killed ? ", then kill -9)" : ")");
        }
    }
    return text;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void print_tally(const Tally& tally) {
    std::printf("  cycles by plan:\n");
    for (std::size_t plan = 0; plan < kPlanCount; ++plan) {
        std::printf("    %-28s %6d\n", std::string(plan_name(static_cast<Plan>(plan))).c_str(),
                    tally.plans[plan]);
    }
    std::printf("  faults injected:\n");
    // Starts at 1 to pass over None, which is no injected fault.
    for (std::size_t kind = 1; kind < kFaultKindCount; ++kind) {
        for (std::size_t phase = 0; phase < kPhaseCount; ++phase) {
            if (const int count = tally.faults[kind][phase]; count > 0) {
                std::printf("    %-25s %-20s %6d\n",
                            std::string(fault_kind_name(static_cast<FaultKind>(kind))).c_str(),
                            std::string(phase_name(static_cast<Phase>(phase))).c_str(), count);
            }
        }
    }
    // The labels are tied to the order of Outage: 0 is ServerError, 1 Dropped, 2 AnswerLost.
    // Reordering the enum means changing this line too.
    std::printf("    backend outages by kind: 503 %d, dropped %d, answer lost %d; followed by kill -9: %d\n",
                tally.outages[0], tally.outages[1], tally.outages[2], tally.outages_then_killed);
}

void print_sample(const char* label, const ResourceWatch::Sample& sample) {
    const testing::ProcessStats& stats = sample.stats;
    std::printf(
        "  %-8s cycle %6d, process %3d: RSS %6.2f MiB (anonymous %5.2f)   open fds %zu   CPU %lld ms\n",
        label, sample.cycle, sample.generation, static_cast<double>(stats.resident_kib) / 1024.0,
        static_cast<double>(stats.anonymous_kib) / 1024.0, stats.open_fds,
        static_cast<long long>(stats.cpu_time.count()));
}

// The first, the middle and the last sample between ordinary cycles, the one after the drain,
// and the most anonymous memory any process held as it was ended.
void print_resources(const ResourceWatch& watch) {
    // Only the samples between ordinary cycles are gathered; the other two kinds are dealt with
    // inside the loop, so the drained line is printed above start, middle and end.
    std::vector<const ResourceWatch::Sample*> settled;
    std::size_t ending = 0;
    std::size_t most_anonymous = 0;
    for (const ResourceWatch::Sample& sample : watch.samples()) {
        switch (sample.when) {
            case ResourceWatch::When::Settled: settled.push_back(&sample); break;
            case ResourceWatch::When::Ending:
                ++ending;
                most_anonymous = std::max(most_anonymous, sample.stats.anonymous_kib);
                break;
            case ResourceWatch::When::Drained: print_sample("drained", sample); break;
        }
    }
    if (!settled.empty()) {
        print_sample("start", *settled.front());
        // With ten samples this is index 5, the sixth; with a single one, all three lines show the
        // same sample.
        print_sample("middle", *settled[settled.size() / 2]);
        print_sample("end", *settled.back());
    }
    std::printf("  as each of %zu processes was ended: at most %.2f MiB anonymous\n", ending,
                static_cast<double>(most_anonymous) / 1024.0);
}

// Expects an amount that is not negative. The zero is added for a remainder below ten: 15005 gives
// "150.05", where plain concatenation would give "150.5".
std::string cents_text(std::int64_t cents) {
    return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// One invariant's verdict, printed; returns whether it held.
bool verdict(bool held, const char* invariant, const std::string& detail = {}) {
    std::printf("  [%s] %s%s%s\n", held ? "held" : "BROKEN", invariant, detail.empty() ? "" : ": ",
                detail.c_str());
    return held;
}

}  // namespace

bool run_soak(const SoakOptions& options) {
    ResourceWatch watch;
    CyclePlayer player(watch, options.seed + 1);
    if (!player.start()) {
        return false;
    }
    // The draw needs the length of the run because the full mix allows restarts only in certain
    // fifths of it.
    ScriptDraw draw(options.seed, options.faults, options.kinds, options.cycles);
    Tally tally;
    Longest longest;
    std::size_t deviations = 0;
    // For 10,000 cycles this is 1,000 and the first sample falls due at 100, then 1,100 and so on
    // up to 9,100. The lower bound of 1 keeps very short runs from getting an interval of zero.
    const int sample_every = std::max(1, options.cycles / 10);
    int next_sample = std::max(1, std::min(100, options.cycles / 20));

    std::string kinds;
    for (std::size_t kind = 1; kind < kFaultKindCount; ++kind) {
        if (options.kinds[kind]) {
            kinds +=
                (kinds.empty() ? "" : ",") + std::string(fault_option_name(static_cast<FaultKind>(kind)));
        }
    }
    std::printf(
        "Soak: %d cycles, seed %u, %s faults (%s), session time-out 1 s, one commit retry, "
        "pending settlements in SQLite\n",
        options.cycles, options.seed, options.faults == FaultMix::Fast ? "fast" : "all", kinds.c_str());
    const auto started = Clock::now();
    for (int cycle = 0; cycle < options.cycles; ++cycle) {
        const CycleScript script = draw.next(cycle);
        // Counted before it is played, so the tally includes cycles that go on to deviate.
        tally.add(script);
        const auto played = player.play(cycle, script);
        if (played.took > longest.took) {
            longest = Longest{played.took, cycle, script};
        }
        if (!played.deviation.empty()) {
            // Every deviation is counted, though only the first twenty are printed; the verdict at
            // the end rests on the full count.
            if (++deviations <= kShown) {
                std::printf("  cycle %d (%s): %s\n", cycle, describe(script).c_str(),
                            played.deviation.c_str());
            }
            // The next cycle needs a running daemon. When it cannot be brought back the run fails
            // here, without figures or verdicts.
            if (!player.recover()) {
                std::printf("  the daemon could not be started again; giving up\n");
                return false;
            }
            // Passes over the sampling below; a sample that is due stays due until the next
            // ordinary cycle.
            continue;
        }
        // Sampled between two ordinary cycles, with nothing of a fault still in the air.
        if (cycle + 1 >= next_sample && script.plan == Plan::Success &&
            script.fault.kind == FaultKind::None) {
            if (const auto* sample = watch.sample(player.daemon_pid(), cycle + 1, player.generation(),
                                                  ResourceWatch::When::Settled)) {
                // A run of minutes shows its progress.
                print_sample("sample", *sample);
            }
            // Advances from the due cycle, not the actual one, so a late sample does not shift
            // those after it. It also advances when no sample could be taken, which gives that one
            // up.
            next_sample += sample_every;
        }
    }
    // Taken before the drain, whose waiting would otherwise lower the cycles per second.
    const auto cycles_took = Clock::now() - started;
    const auto drained = player.drain(kDrainLimit);
    watch.sample(player.daemon_pid(), options.cycles, player.generation(), ResourceWatch::When::Drained);

    std::printf("  %.1f s for the cycles, %.1f cycles/s; longest cycle %.2f s (cycle %d: %s)\n",
                seconds(cycles_took), options.cycles / seconds(cycles_took), seconds(longest.took),
                longest.cycle, describe(longest.script).c_str());
    print_tally(tally);
    std::printf("  the daemon's lines (empty polls left out):\n");
    for (const auto& [kind, count] : player.report_lines().tally()) {
        std::printf("    %-28s %6zu\n", kind.c_str(), count);
    }
    // The generation starts at 0 for the first process, hence one more process than restarts.
    std::printf("  daemon processes: %d (the first and %d restarts)\n", player.generation() + 1,
                player.generation());
    std::printf("  sessions offered %zu; ended with C,STOP where one was due %zu\n",
                player.sessions_offered(), player.sessions_stopped());

    // Must follow the drain, so that settlements completed during it are counted in the audit.
    const AuditFindings audit = player.audit().check(player.ostrum().reservations());
    std::printf(
        "  vends %zu: committed %zu, released %zu, never held by the backend %zu (refused, or a reserve "
        "without effect); repeated commits %zu, repeated releases %zu\n",
        audit.vends, audit.committed, audit.released, audit.never_held, audit.repeated_commits,
        audit.repeated_releases);
    std::printf(
        "  settlements completed after their cycle by the daemon's retries: %zu, of them after a restart: "
        "%zu\n",
        audit.completed_after_cycle, audit.completed_after_restart);
    std::printf(
        "  drain: %zu settlements pending when the cycles ended, %zu left and %zu reservations open after "
        "%.1f s\n",
        drained.pending_at_start, drained.pending_left, drained.open_left, seconds(drained.took));
    print_resources(watch);

    // A card without a balance reads "none", which can never equal the expected amount, so the
    // verdict fails rather than passing by accident.
    const auto balance = player.ostrum().card_balance(std::string(CyclePlayer::kUid)).value_or("none");
    // Two committed vends, for example, leave 10,000,000,000 - 300 cents, written "99999997.00".
    // The comparison is between texts, so the format must match the backend's to the character.
    const std::string expected_balance =
        cents_text(kStartCents - kPriceCents * static_cast<std::int64_t>(audit.committed));
    const auto resources = watch.check();

    std::printf("Invariants:\n");
    bool held = verdict(deviations == 0, "every cycle went as its plan and fault call for, none stalled",
                        std::to_string(deviations) + " deviations");
    // The verdict stands left of && so that it is evaluated, and printed, even after an earlier
    // invariant broke; with held first, the short circuit would silence the rest.
    held = verdict(audit.violations.empty(), "every vend settled exactly once",
                   std::to_string(audit.violations.size()) + " violations") &&
           held;
    for (std::size_t shown = 0; shown < std::min(kShown, audit.violations.size()); ++shown) {
        std::printf("    %s\n", audit.violations[shown].c_str());
    }
    held = verdict(drained.pending_left == 0 && audit.open == 0, "nothing pending or open after the drain") &&
           held;
    held = verdict(balance == expected_balance, "the card was charged for the committed vends alone",
                   "balance " + balance + ", expected " + expected_balance) &&
           held;
    held = verdict(resources.descriptors_flat, "descriptors flat", resources.descriptors_detail) && held;
    if (options.memory_checked) {
        held = verdict(resources.memory_flat, "memory flat", resources.memory_detail) && held;
    } else {
        // Leaves held as it was: an unchecked invariant neither passes nor fails the run.
        std::printf("  [not checked] memory flat: the daemon runs under a sanitizer's allocator\n");
    }
    return held;
}

}  // namespace plenko::soak
