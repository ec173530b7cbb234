/*
 * Gathers reserves, commits and releases cycle by cycle, filed under the UUID they name, and at
 * the end compares each vend with what the machine did and with the backend's ledger. Requests
 * that fit no vend become strays, which the final check reports as violations. Restart times are
 * kept apart and serve only to tell whether a late settlement came after a new process had
 * started.
 */
#include "plenko-mdb/tests/soak/settlement_audit.hpp"

#include <algorithm>
#include <set>

#include "testing/src/ostrum/backend_view.hpp"

namespace plenko::soak {

namespace {

using testing::Endpoint;
using testing::ReservationState;
using testing::uuid_of;

}  // namespace

// Works in two passes: the first registers the cycle's vend, the second files the settlements, so
// a commit finds its vend even when both arrive in the same batch.
void SettlementAudit::take(const std::vector<testing::RecordedRequest>& requests,
                           const std::optional<CycleVend>& vend) {
    // A set, so a reserve repeated with the same UUID counts once, while a second UUID in one
    // cycle makes a stray.
    std::set<std::string> reserved;
    for (const testing::RecordedRequest& request : requests) {
        if (request.endpoint == Endpoint::Reserve) {
            reserved.insert(uuid_of(request));
        }
    }
    if (vend) {
        if (reserved.size() == 1) {
            vends_[*reserved.begin()] = Vend{*vend, {}};
        } else {
            strays_.push_back("cycle " + std::to_string(vend->cycle) + " sent reserves for " +
                              std::to_string(reserved.size()) + " UUIDs instead of one");
        }
    } else if (!reserved.empty()) {
        strays_.push_back("a reserve in a cycle without a selection");
    }

    for (const testing::RecordedRequest& request : requests) {
        if (request.endpoint != Endpoint::Commit && request.endpoint != Endpoint::Release) {
            continue;
        }
        const std::string uuid = uuid_of(request);
        // Looks among the vends of all cycles so far, since a retried settlement may arrive in a
        // later cycle than its reserve.
        const auto found = vends_.find(uuid);
        if (found == vends_.end()) {
            strays_.push_back(request.path + " for " + uuid + ", which was never reserved");
            continue;
        }
        found->second.settlements.push_back(
            Settlement{request.endpoint == Endpoint::Commit, request.received});
    }
}

bool SettlementAudit::restarted_between(Clock::time_point from, Clock::time_point to) const {
    return std::any_of(restarts_.begin(), restarts_.end(),
                       [from, to](Clock::time_point restart) { return restart > from && restart < to; });
}

void SettlementAudit::check_vend(const std::string& uuid, const Vend& vend, const testing::Reservation* held,
                                 AuditFindings& findings) const {
    const auto commits = static_cast<std::size_t>(std::count_if(
        vend.settlements.begin(), vend.settlements.end(), [](const Settlement& s) { return s.commit; }));
    const std::size_t releases = vend.settlements.size() - commits;
    // Empty when the ledger has no such reservation; an empty optional equals no state, so the
    // comparisons below need no separate null check.
    const auto state = held ? std::optional<ReservationState>(held->state) : std::nullopt;
    const std::string name = "cycle " + std::to_string(vend.cycle.cycle) + " (" + uuid + "): ";
    const auto broken = [&findings, &name, state, commits, releases](const char* rule) {
        findings.violations.push_back(
            name + rule + "; ledger: " + (state ? testing::state_name(*state) : "none") + ", commits sent " +
            std::to_string(commits) + ", releases sent " + std::to_string(releases));
    };

    // The rules are checked independently, so one vend can add several violations.
    if (!testing::is_uuid_v4(uuid)) {
        broken("not a version-4 UUID");
    }
    if (held && (held->amount != vend.cycle.amount || held->item_number != vend.cycle.item)) {
        // The temporary string lives until the call returns, and broken copies the text.
        broken(("reserved " + held->amount + " for item " + held->item_number + ", the machine asked for " +
                vend.cycle.amount + " for item " + vend.cycle.item)
                   .c_str());
    }
    if (vend.cycle.approved && !held) {
        broken("approved on the board without a reservation");
    }
    switch (vend.cycle.truth) {
        case MachineTruth::Dispensed:
            if (state != ReservationState::Committed || commits == 0 || releases != 0) {
                broken("dispensed, so committed and never released");
            }
            findings.committed += state == ReservationState::Committed ? 1 : 0;
            break;
        case MachineTruth::NotDispensed:
            // Without a reservation in the ledger, releases are allowed in any number: no hold and
            // two releases pass, but a single commit fails.
            if (commits != 0 || (held && (state != ReservationState::Released || releases == 0))) {
                broken("not dispensed, so released (or never held) and never committed");
            }
            findings.released += state == ReservationState::Released ? 1 : 0;
            findings.never_held += held ? 0 : 1;
            break;
        case MachineTruth::Refused:
            if (held || !vend.settlements.empty()) {
                broken("refused, so neither held nor settled");
            }
            findings.never_held += 1;
            break;
    }
    findings.open += state == ReservationState::Reserved ? 1 : 0;
    // Three commits count as two repeats; the test keeps the unsigned subtraction from wrapping at
    // zero.
    findings.repeated_commits += commits > 1 ? commits - 1 : 0;
    findings.repeated_releases += releases > 1 ? releases - 1 : 0;

    // The session makes its requests before the cycle's line; whatever came later was a retry
    // of a settlement the daemon kept.
    const auto late = std::find_if(vend.settlements.begin(), vend.settlements.end(),
                                   [&vend](const Settlement& s) { return s.at > vend.cycle.ended; });
    if (late != vend.settlements.end()) {
        ++findings.completed_after_cycle;
        // The last settlement is taken, not the first late one: with the cycle ended at 10,
        // settlements at 12 and 20 and a restart at 15, the vend counts as completed after a
        // restart.
        const Clock::time_point last = vend.settlements.back().at;
        findings.completed_after_restart += restarted_between(vend.cycle.ended, last) ? 1 : 0;
    }
}

AuditFindings SettlementAudit::check(const std::vector<testing::Reservation>& ledger) const {
    AuditFindings findings;
    findings.violations = strays_;
    std::map<std::string, const testing::Reservation*> held;
    for (const testing::Reservation& reservation : ledger) {
        // Points into the caller's ledger, which outlives the map.
        held[reservation.uuid] = &reservation;
        if (!vends_.contains(reservation.uuid)) {
            findings.violations.push_back("the ledger holds " + reservation.uuid +
                                          ", which no cycle reserved");
        }
    }
    // Goes through the vends rather than the ledger, so that a vend the ledger lacks is judged
    // too.
    for (const auto& [uuid, vend] : vends_) {
        const auto found = held.find(uuid);
        check_vend(uuid, vend, found == held.end() ? nullptr : found->second, findings);
        ++findings.vends;
    }
    return findings;
}

}  // namespace plenko::soak
