/*
 * Plays a long run of randomly drawn vend cycles against the daemon, acting as board, card and
 * backend, and checks that its settlements, log lines, memory and descriptors come out as planned.
 * run_soak draws a Plan for each cycle, SoakRun::play arranges the backend's fault, presents the
 * card and walks through the board's lines, and collect_requests then tallies the commits and
 * releases by UUID. After the loop the number of times each plan was drawn gives the expected
 * figures for reservations, requests and log lines. One flag gathers the verdict: a failed check
 * turns it false for good, but the later figures are still printed.
 */
#include "bench/daemon/soak.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/daemon/bench_rig.hpp"
#include "bench/daemon/process_stats.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::bench {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kUid = "04A1B2C3";

// How one cycle is meant to end. The slow ones (a time-out costs the session time-out, a
// commit given up costs its pause and the pause after an error) are rare, so that ten thousand
// cycles take minutes, not hours.
enum class Plan : std::uint8_t {
    Success,
    VendFailure,
    Refusal,
    UnknownCard,
    CommitRecovers,
    CommitFails,
    SelectionTimeout,
    ResultTimeout,
};
// The enumerators of Plan serve as indexes into both tables below, so a new plan needs an entry at
// the same position in each and a higher count here.
constexpr std::size_t kPlans = 8;
constexpr std::array<const char*, kPlans> kPlanNames = {
    "success",           "vend failure (c,ERR,VEND 3)", "refusal (422)",      "unknown card",
    "commit 5xx, retry", "commit 5xx, given up",        "selection time-out", "result time-out"};
// Relative weights that add up to 1000, so each is a share per thousand: in 10000 cycles about
// 6000 succeed and about 50 end in each of the two time-outs.
constexpr std::array<double, kPlans> kPlanWeights = {600, 150, 80, 120, 30, 10, 5, 5};

// The single commit retry is what separates the two commit plans: one 503 is made good by the
// retry, two use up both attempts. The expected commit count in run_soak relies on it as well.
MdbConfig soak_mdb() {
    return MdbConfig{
        .scale_factor = 1, .decimal_places = 2, .session_timeout_secs = 1, .commit_max_retries = 1,
        .pending_settlements = std::nullopt};
}

// Counts requests, not their results: a commit answered with 503 is tallied like one that went
// through.
struct Settlement {
    int commits = 0;
    int releases = 0;
};

class SoakRun {
public:
    // The board acknowledges at once: with delayed acknowledgements two lines of each cycle
    // would wait up to 40 ms each, and ten thousand cycles would take twice as long.
    SoakRun() : ostrum_(testing::Scheme::Https), rig_(LineBoard::Acks::Immediate) {
        // At 1.50 a vend, ten thousand cycles spend at most 15000.00, so the balance cannot run
        // out and turn a planned success into a refusal.
        ostrum_.add_card(kUid, "100000000.00");
    }

    bool start() { return rig_.start(ostrum_.base_url(), ostrum_.ca_file(), soak_mdb()); }

    // Plays one cycle on the board; false when the daemon strayed from the plan.
    bool play(int cycle, Plan plan) {
        // Faults are armed before the card is presented, so that they are in place by the time the
        // daemon reaches the endpoint.
        switch (plan) {
            case Plan::Refusal:
                ostrum_.fail_next(testing::Endpoint::Reserve,
                                  testing::Fault::respond(422, "insufficient funds"));
                break;
            case Plan::CommitRecovers:
                // One fault hits the first commit and leaves the retry to succeed.
                ostrum_.fail_next(testing::Endpoint::Commit, testing::Fault::respond(503), 1);
                break;
            case Plan::CommitFails:
                // Two faults hit the first commit and its only retry, so the daemon has to give
                // up.
                ostrum_.fail_next(testing::Endpoint::Commit, testing::Fault::respond(503), 2);
                break;
            case Plan::Success:
            case Plan::VendFailure:
            case Plan::UnknownCard:
            case Plan::SelectionTimeout:
            case Plan::ResultTimeout: break;
        }
        // Each unknown card gets a UID of its own from the cycle number, such as UNKNOWN-17; every
        // other plan uses the one registered card.
        const auto uid = plan == Plan::UnknownCard ? "UNKNOWN-" + std::to_string(cycle) : kUid;
        if (auto presented = rig_.cards.present(uid); !presented) {
            std::fprintf(stderr, "%s\n", presented.error().c_str());
            return false;
        }

        // An unknown card ends here: no session is offered, so neither session counter moves and
        // no C,STOP is awaited.
        if (plan == Plan::UnknownCard) {
            return expect("C,DISPLAY,Unbekannte Karte");
        }
        if (!expect("C,START,")) {
            return false;
        }
        // Counted as soon as funds are offered, while the stop is counted only once C,STOP has
        // arrived. A cycle that strays in between leaves the two counters unequal, which run_soak
        // checks at the end.
        ++sessions_offered_;
        // For a selection time-out the board stays silent after C,START, and the C,STOP awaited
        // below has to come from the session time-out.
        if (plan != Plan::SelectionTimeout) {
            // The item number runs from 0 to 39 and starts over: cycle 83 selects item 3.
            rig_.board.write_line("c,STATUS,VEND,1.50," + std::to_string(cycle % 40));
            if (plan == Plan::Refusal) {
                if (!expect("C,VEND,-1")) {
                    return false;
                }
            } else {
                if (!expect("C,VEND,1.50")) {
                    return false;
                }
                if (plan == Plan::VendFailure) {
                    // The item was approved but not dispensed, so the daemon should release the
                    // reservation instead of committing it.
                    rig_.board.write_line("c,ERR,VEND 3");
                } else if (plan != Plan::ResultTimeout) {
                    // Both commit plans report success too, since their faults only strike once
                    // the vend has gone through. A result time-out writes nothing and leaves the
                    // approved vend without an answer.
                    rig_.board.write_line("c,VEND,SUCCESS");
                }
            }
        }
        if (!expect("C,STOP")) {
            return false;
        }
        ++sessions_stopped_;
        return true;
    }

    // After a deviation: skip to the next cycle's "C,1".
    bool resynchronise() {
        for (;;) {
            const auto received = rig_.board.read_line(kPatience);
            if (!received) {
                return false;
            }
            if (received->text == "C,1") {
                return true;
            }
        }
    }

    // The cycle's requests are all in before its last board line: fold them into the tally.
    void collect_requests() {
        // Emptying the backend's record after every cycle keeps it from growing over the run; the
        // totals live on in settlements_.
        const auto requests = ostrum_.requests();
        ostrum_.clear_requests();
        for (const testing::RecordedRequest& request : requests) {
            if (request.endpoint != testing::Endpoint::Commit &&
                request.endpoint != testing::Endpoint::Release) {
                continue;
            }
            const auto body = request.json_body();
            // A settling request without a UUID is still tallied, under the empty key, so it shows
            // up in the totals instead of vanishing.
            const std::string uuid =
                body.is_object() && body.contains("uuid") ? body["uuid"].get<std::string>() : "";
            auto& settlement = settlements_[uuid];
            (request.endpoint == testing::Endpoint::Commit ? settlement.commits : settlement.releases) += 1;
        }
    }

    [[nodiscard]] const testing::FakeOstrum& ostrum() const { return ostrum_; }
    [[nodiscard]] const std::map<std::string, Settlement>& settlements() const { return settlements_; }
    // Dereferences the rig's daemon, so it is meant for use after start() has succeeded, as in
    // run_soak.
    [[nodiscard]] testing::WatchedProgram& daemon() { return *rig_.daemon; }
    [[nodiscard]] int sessions_offered() const { return sessions_offered_; }
    [[nodiscard]] int sessions_stopped() const { return sessions_stopped_; }

private:
    // Compares only the beginning of the line, so "C,START," accepts whatever amount follows. A
    // missing line counts as a mismatch, and either case leaves its description in
    // last_deviation_.
    bool expect(std::string_view expected) {
        const auto received = rig_.board.read_session_line(kPatience);
        if (!received || !received->text.starts_with(expected)) {
            last_deviation_ =
                "expected " + std::string(expected) + ", got " + (received ? received->text : "nothing");
            return false;
        }
        return true;
    }

public:
    std::string last_deviation_;

private:
    // Declared before rig_, so it is built first and destroyed last: the backend outlives the rig
    // that was started against its address.
    testing::FakeOstrum ostrum_;
    BenchRig rig_;
    std::map<std::string, Settlement> settlements_;
    int sessions_offered_ = 0;
    int sessions_stopped_ = 0;
};

void print_sample(int cycle, const ProcessStats& stats) {
    std::printf(
        "  after %6d cycles: RSS %6.2f MiB (anonymous %5.2f)   peak %6.2f MiB   open fds %zu   CPU %lld ms\n",
        cycle, static_cast<double>(stats.resident_kib) / 1024.0,
        static_cast<double>(stats.anonymous_kib) / 1024.0,
        static_cast<double>(stats.peak_resident_kib) / 1024.0, stats.open_fds,
        static_cast<long long>(stats.cpu_time.count()));
}

std::size_t count_lines(const std::vector<std::string>& log, std::string_view text) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), text));
}

}  // namespace

bool run_soak(int cycles, unsigned seed) {
    SoakRun run;
    if (!run.start()) {
        return false;
    }
    std::mt19937 random(seed);
    // The same seed repeats the same plans only with the same standard library: the generator's
    // output is fixed by the standard, but the way the distribution turns it into picks is not.
    std::discrete_distribution<std::size_t> pick(kPlanWeights.begin(), kPlanWeights.end());
    std::array<int, kPlans> planned{};
    int deviations = 0;
    std::vector<ProcessStats> samples;
    const auto started = Clock::now();
    constexpr int kSampleEvery = 1000;

    std::printf("Soak: %d cycles, seed %u, session time-out 1 s, one commit retry\n", cycles, seed);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const auto plan = static_cast<Plan>(pick(random));
        // Counted before the cycle is played, so a cycle that strays still counts towards the
        // expected figures below.
        ++planned[static_cast<std::size_t>(plan)];
        if (!run.play(cycle, plan)) {
            ++deviations;
            std::printf("  cycle %d (%s): %s\n", cycle, kPlanNames[static_cast<std::size_t>(plan)],
                        run.last_deviation_.c_str());
            if (!run.resynchronise()) {
                std::printf("  the board link went quiet; giving up\n");
                return false;
            }
        }
        run.collect_requests();
        // The last cycle is sampled too: 2500 cycles give samples after 1000, 2000 and 2500. A
        // sample that cannot be read is left out.
        if ((cycle + 1) % kSampleEvery == 0 || cycle + 1 == cycles) {
            if (const auto stats = process_stats(run.daemon().pid())) {
                samples.push_back(*stats);
                print_sample(cycle + 1, *stats);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("  %.1f s in all, %.1f cycles/s\n", seconds, cycles / seconds);
    for (std::size_t plan = 0; plan < kPlans; ++plan) {
        std::printf("  %-28s %6d\n", kPlanNames[plan], planned[plan]);
    }
    bool held = deviations == 0;

    // Settling: every reservation the backend holds was followed by commits with its UUID or
    // by exactly one release, and nothing else was settled.
    static const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto reservations = run.ostrum().reservations();
    int unsettled = 0;
    int malformed = 0;
    for (const testing::Reservation& reservation : reservations) {
        const auto found = run.settlements().find(reservation.uuid);
        // A reservation without any settling request gets zero commits and zero releases, which
        // counts as unsettled.
        const Settlement settled = found == run.settlements().end() ? Settlement{} : found->second;
        // Repeated commits are fine because a retry carries the same UUID: two commits and no
        // release is settled. One commit with one release, or two releases, is not.
        const bool committed = settled.commits >= 1 && settled.releases == 0;
        const bool released = settled.commits == 0 && settled.releases == 1;
        unsettled += committed || released ? 0 : 1;
        malformed += std::regex_match(reservation.uuid, uuid_v4) ? 0 : 1;
    }
    const auto at = [&planned](Plan plan) { return planned[static_cast<std::size_t>(plan)]; };
    // Only plans that reach an approved vend leave a reservation. A refusal is turned down by the
    // backend, and unknown cards and selection time-outs never get as far as asking for one.
    const std::size_t expected_reservations =
        static_cast<std::size_t>(at(Plan::Success) + at(Plan::VendFailure) + at(Plan::CommitRecovers) +
                                 at(Plan::CommitFails) + at(Plan::ResultTimeout));
    // The opposite direction of the check above: UUIDs that were committed or released although
    // the backend holds no reservation for them.
    const std::size_t strays = static_cast<std::size_t>(
        std::count_if(run.settlements().begin(), run.settlements().end(), [&reservations](const auto& entry) {
            return std::none_of(reservations.begin(), reservations.end(),
                                [&entry](const testing::Reservation& r) { return r.uuid == entry.first; });
        }));
    std::printf(
        "  reservations %zu (expected %zu), settled by commits or one release: %zu, unsettled %d, "
        "settlements naming no reservation %zu, UUIDs not version 4: %d\n",
        reservations.size(), expected_reservations, reservations.size() - static_cast<std::size_t>(unsettled),
        unsettled, strays, malformed);
    held = held && reservations.size() == expected_reservations && unsettled == 0 && strays == 0 &&
           malformed == 0;

    // Each commit 5xx costs exactly one retry: one pause, two requests.
    std::size_t commits = 0;
    std::size_t releases = 0;
    for (const auto& [uuid, settled] : run.settlements()) {
        commits += static_cast<std::size_t>(settled.commits);
        releases += static_cast<std::size_t>(settled.releases);
    }
    // With 600 successes, 30 recovered and 10 abandoned commits this gives 600 + 60 + 20 = 680
    // requests.
    const auto expected_commits = static_cast<std::size_t>(at(Plan::Success) + 2 * at(Plan::CommitRecovers) +
                                                           2 * at(Plan::CommitFails));
    const auto expected_releases = static_cast<std::size_t>(at(Plan::VendFailure) + at(Plan::ResultTimeout));
    std::printf("  commit requests %zu (expected %zu), release requests %zu (expected %zu)\n", commits,
                expected_commits, releases, expected_releases);
    held = held && commits == expected_commits && releases == expected_releases;

    std::printf("  sessions that offered funds %d, ended with C,STOP %d\n", run.sessions_offered(),
                run.sessions_stopped());
    held = held && run.sessions_offered() == run.sessions_stopped();

    // The daemon's log has one line per cycle, and its counts match the plan. The last line
    // may still be on its way through the pipe, so the counts are given a moment to settle.
    struct Count {
        const char* line;
        std::size_t expected;
        std::size_t seen = 0;
    };
    // A commit given up is logged as an error line instead of a cycle outcome, and a vend whose
    // result never came ends as Released, like a failed one.
    Count counts[] = {
        {"cycle: Committed", static_cast<std::size_t>(at(Plan::Success) + at(Plan::CommitRecovers))},
        {"cycle: Released", static_cast<std::size_t>(at(Plan::VendFailure) + at(Plan::ResultTimeout))},
        {"cycle: Denied", static_cast<std::size_t>(at(Plan::Refusal))},
        {"cycle: SessionTimeout", static_cast<std::size_t>(at(Plan::SelectionTimeout))},
        {"error: api: http 503", static_cast<std::size_t>(at(Plan::CommitFails))},
    };
    // The result is dropped on purpose: waiting stops at "at least" the expected counts or when
    // patience runs out, and the exact comparison below then catches both missing and surplus
    // lines.
    static_cast<void>(run.daemon().wait_until(
        [&counts](const std::vector<testing::WatchedProgram::Line>& lines) {
            return std::all_of(std::begin(counts), std::end(counts), [&lines](const Count& count) {
                return static_cast<std::size_t>(std::count_if(
                           lines.begin(), lines.end(),
                           [&count](const auto& line) { return line.text == count.line; })) >= count.expected;
            });
        },
        kPatience));
    const auto log = run.daemon().texts();
    for (Count& count : counts) {
        count.seen = count_lines(log, count.line);
    }
    // Kept out of the table because empty polls log the same line, so the plan only sets a lower
    // limit for it.
    const std::size_t no_card = count_lines(log, "cycle: NoCard");
    std::size_t accounted = no_card;
    for (const Count& count : counts) {
        std::printf("  %-24s %6zu (expected %zu)\n", count.line, count.seen, count.expected);
        held = held && count.seen == count.expected;
        accounted += count.seen;
    }
    std::printf("  %-24s %6zu (at least %d for unknown cards; the rest are empty polls)\n", "cycle: NoCard",
                no_card, at(Plan::UnknownCard));
    std::printf("  other lines %zu\n", log.size() - accounted);
    // The counted texts all differ, so no line is counted twice, and equality with the log's size
    // means the daemon wrote nothing else.
    held = held && no_card >= static_cast<std::size_t>(at(Plan::UnknownCard)) && log.size() == accounted;

    // Flat: the same descriptors at every sample, and resident memory no higher at the end
    // than a little above the first sample.
    if (samples.size() >= 2) {
        const bool fds_flat = std::all_of(samples.begin(), samples.end(), [&samples](const ProcessStats& s) {
            return s.open_fds == samples.front().open_fds;
        });
        const double growth_kib = static_cast<double>(samples.back().resident_kib) -
                                  static_cast<double>(samples.front().resident_kib);
        std::printf("  open fds flat: %s; RSS change from the first sample to the last: %+.0f KiB\n",
                    fds_flat ? "yes" : "no", growth_kib);
        // Growth has to stay below 1 MiB; a negative change, where memory shrank, passes as well.
        held = held && fds_flat && growth_kib < 1024.0;
    }
    std::printf("  deviations %d; invariants %s\n", deviations, held ? "held" : "BROKEN");
    return held;
}

}  // namespace plenko::bench
