#pragma once

// Whether every vend of a soak was settled exactly once with the backend, judged from what the
// machine did, every commit and release request the backend received and the backend's ledger
// at the end.
//
// "Exactly once" here means: for every UUID the daemon reserved,
// - dispensed (the machine reported success): the ledger holds the reservation as committed;
//   the backend received at least one commit for it (repeats are the daemon's retries of a
//   commit whose answer it never saw, and a commit is idempotent) and no release at all;
// - not dispensed (a failure, a time-out, or a reservation the daemon denied because its
//   outcome was unknown): either the ledger holds it as released, having received at least one
//   release and no commit, or the ledger never held it (the reserve took no effect) and it
//   received no commit; a release of such a UUID is the daemon's caution and is refused
//   harmlessly;
// - refused outright (422): the ledger never held it, and no commit or release followed.
// Requests that met an injected fault count as well: sending the settlement of the other kind
// at all would be the daemon's error, whether or not the backend took it. Besides, no request
// may name a UUID the daemon did not reserve, every reservation must be for the price and item
// the machine asked for in its own cycle (a stale selection must never be charged), and every
// UUID must be a version-4 UUID.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/src/ostrum/fake_ledger.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::soak {

enum class MachineTruth : std::uint8_t { Dispensed, NotDispensed, Refused };

// A vend the daemon asked the backend to reserve in one cycle.
struct CycleVend {
    int cycle = 0;
    MachineTruth truth = MachineTruth::NotDispensed;
    std::string amount;
    std::string item;
    // Approved on the board: the reserve must have taken effect.
    bool approved = false;
    std::chrono::steady_clock::time_point ended;
};

struct AuditFindings {
    std::size_t vends = 0;
    std::size_t committed = 0;
    std::size_t released = 0;
    std::size_t never_held = 0;  // not dispensed, and the reserve took no effect
    std::size_t repeated_commits = 0;
    std::size_t repeated_releases = 0;
    // Vends whose settlement reached the backend after their cycle had ended: a retry of the
    // daemon's pending settlements, and of those, after a restart.
    std::size_t completed_after_cycle = 0;
    std::size_t completed_after_restart = 0;
    std::size_t open = 0;  // reservations the ledger still holds
    // Each broken rule, one line per vend or request.
    std::vector<std::string> violations;
};

class SettlementAudit {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the requests the backend received since the last call. A reserve among them belongs
    // to `vend`, the cycle that has just ended; there is none when the cycle made no selection.
    void take(const std::vector<testing::RecordedRequest>& requests, const std::optional<CycleVend>& vend);
    // The daemon was started again at `at`; requests after it come from the new process.
    void note_restart(Clock::time_point at) { restarts_.push_back(at); }

    [[nodiscard]] AuditFindings check(const std::vector<testing::Reservation>& ledger) const;

private:
    struct Settlement {
        bool commit = false;
        Clock::time_point at;
    };
    struct Vend {
        CycleVend cycle;
        std::vector<Settlement> settlements;
    };

    [[nodiscard]] bool restarted_between(Clock::time_point from, Clock::time_point to) const;
    void check_vend(const std::string& uuid, const Vend& vend, const testing::Reservation* held,
                    AuditFindings& findings) const;

    std::map<std::string, Vend> vends_;
    std::vector<std::string> strays_;  // requests naming no reserved UUID, or several UUIDs per cycle
    std::vector<Clock::time_point> restarts_;
};

}  // namespace plenko::soak
