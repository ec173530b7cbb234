// How long the real daemon takes from the machine's report of a dispensed vend to the first
// commit request, with the store on disk: the commit is written to the store (one synced
// transaction) before that request goes out. Plays `vends` vends (default 100) against the
// scripted board and the fake ostrum service and prints the median and the 99th percentile.
// The store lies in a scratch directory under TMPDIR (or /tmp): put that on the disk to be
// measured, not on a tmpfs.
//
//   bench-report-to-commit [vends]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/src/daemon/daemon_rig.hpp"

namespace {

using namespace plenko;
using namespace plenko::testing;

double millis(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int vends = argc > 1 ? std::atoi(argv[1]) : 100;
    MdbConfig mdb = default_mdb();
    mdb.session_timeout_secs = 30;
    DaemonRig rig(ScriptedBoard::Link::Tcp, mdb);
    rig.config.mdb.pending_settlements = (rig.dir.path() / "pending.sqlite3").string();
    rig.answer_handshake();
    rig.board.answer(ScriptedBoard::Match::StartsWith, "C,START,",
                     {ScriptedBoard::line("c,STATUS,VEND,1.50,12")});
    rig.ostrum.add_card(kUid, "100000.00");
    rig.start();

    std::vector<std::chrono::steady_clock::duration> waits;
    for (int vend = 0; vend < vends; ++vend) {
        rig.ostrum.clear_requests();
        const std::size_t approvals_before =
            static_cast<std::size_t>(std::ranges::count(rig.board.received(), std::string("C,VEND,1.50")));
        if (!rig.cards.present(kUid) ||
            !rig.board.wait_until(
                [approvals_before](const std::vector<std::string>& lines) {
                    return static_cast<std::size_t>(std::ranges::count(lines, std::string("C,VEND,1.50"))) >
                           approvals_before;
                },
                kPatience)) {
            std::fprintf(stderr, "vend %d: no approval\n", vend);
            return 1;
        }
        const auto reported = std::chrono::steady_clock::now();
        rig.board.send_line("c,VEND,SUCCESS");
        const auto commit = rig.ostrum.wait_for_request(
            [](const RecordedRequest& request) { return request.endpoint == Endpoint::Commit; }, kPatience);
        if (!commit) {
            std::fprintf(stderr, "vend %d: no commit\n", vend);
            return 1;
        }
        waits.push_back(commit->received - reported);
        if (!rig.daemon->wait_until(
                [count = vend + 1](const std::vector<WatchedProgram::Line>& lines) {
                    return std::ranges::count_if(lines, [](const auto& line) {
                               return line.text == "cycle: Committed";
                           }) >= count;
                },
                kPatience)) {
            std::fprintf(stderr, "vend %d: no cycle line\n", vend);
            return 1;
        }
    }
    std::ranges::sort(waits);
    const auto at = [&waits](double quantile) {
        return waits[std::min(waits.size() - 1,
                              static_cast<std::size_t>(quantile * static_cast<double>(waits.size())))];
    };
    std::printf(
        "report -> first commit request, store on disk, %zu vends: median %.2f ms, p99 %.2f ms, max %.2f "
        "ms\n",
        waits.size(), millis(at(0.5)), millis(at(0.99)), millis(waits.back()));
    return 0;
}
