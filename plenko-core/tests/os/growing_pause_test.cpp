#include "plenko-core/src/os/growing_pause.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace plenko {
namespace {

using namespace std::chrono_literals;
using Clock = LinkBackoff::Clock;
using Pauses = std::vector<GrowingPause::Duration>;

Pauses take(LinkBackoff& backoff, int count) {
    Pauses pauses;
    for (int i = 0; i < count; ++i) {
        pauses.push_back(backoff.next_pause());
    }
    return pauses;
}

// A link that comes back for a moment and fails again (one attempt per loss, each succeeding)
// pays a longer pause every time; one that stayed up for the steady time starts over at the
// first pause.
TEST(LinkBackoffTest, PausesGrowAcrossShortLivedLinksAndStartOverAfterASteadyOne) {
    const struct {
        const char* name;
        Clock::duration up_for;  // how long the link stays up between losses
        Pauses pauses;           // the pause before the one attempt of each loss
        std::vector<bool> fresh;
    } cases[] = {
        {"drops right after the handshake",
         10ms,
         {1s, 2s, 4s, 8s, 16s, 30s, 30s},
         std::vector<bool>(7, false)},
        {"drops just short of the steady time",
         LinkBackoff::kSteady - 1ms,
         {1s, 2s, 4s, 8s, 16s, 30s, 30s},
         std::vector<bool>(7, false)},
        {"drops after the steady time",
         LinkBackoff::kSteady,
         {1s, 1s, 1s, 1s, 1s, 1s, 1s},
         std::vector<bool>(7, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkBackoff backoff(GrowingPause(1s, 30s));
        Clock::time_point now{};
        backoff.up(now);
        Pauses pauses;
        std::vector<bool> fresh;
        for (std::size_t loss = 0; loss < c.pauses.size(); ++loss) {
            now += c.up_for;
            fresh.push_back(backoff.lost(now));
            pauses.push_back(backoff.next_pause());
            now += pauses.back();
            backoff.up(now);
        }
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(fresh, c.fresh);
    }
}

// Within one outage the attempts that fail go on growing the pause; the link's coming back
// alone does not undo that.
TEST(LinkBackoffTest, FailedAttemptsGrowThePauseWithinAnOutage) {
    LinkBackoff backoff(GrowingPause(1s, 30s));
    const Clock::time_point start{};
    backoff.up(start);
    EXPECT_TRUE(backoff.lost(start + 2min));
    EXPECT_EQ(take(backoff, 3), (Pauses{1s, 2s, 4s}));
    backoff.up(start + 3min);
    EXPECT_FALSE(backoff.lost(start + 3min + 5s));
    EXPECT_EQ(take(backoff, 2), (Pauses{8s, 16s}));
    backoff.up(start + 4min);
    EXPECT_TRUE(backoff.lost(start + 5min));
    EXPECT_EQ(take(backoff, 1), (Pauses{1s}));
}

}  // namespace
}  // namespace plenko
