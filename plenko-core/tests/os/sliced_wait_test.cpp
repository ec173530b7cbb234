#include "plenko-core/src/os/sliced_wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace plenko {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a wait did, in order: "alive" for each call between slices, the length of each slice.
struct Trace {
    std::vector<std::string> calls;
    std::vector<milliseconds> slices;
};

TEST(SlicedWaitTest, SlicesNeverExceedTheirCapOrTheRestOfTheWait) {
    const struct {
        milliseconds length;
        milliseconds slice;
    } cases[] = {
        {milliseconds(60), milliseconds(25)},
        // A cap far above the length: the one slice is no longer than the wait itself.
        {milliseconds(15), milliseconds(5000)},
    };
    for (const auto& c : cases) {
        Trace trace;
        const Clock::time_point start = Clock::now();
        const bool ended_early = wait_in_slices(
            c.length, c.slice, [&] { trace.calls.emplace_back("alive"); },
            [&](milliseconds slice) {
                trace.calls.emplace_back("slice");
                trace.slices.push_back(slice);
                return sleep_slice(slice);
            });
        const auto waited = Clock::now() - start;

        EXPECT_FALSE(ended_early);
        EXPECT_GE(waited, c.length) << "the wait ended before its length had passed";
        ASSERT_FALSE(trace.slices.empty());
        for (const milliseconds slice : trace.slices) {
            EXPECT_GT(slice, milliseconds::zero());
            EXPECT_LE(slice, std::min(c.slice, c.length));
        }
        // The watchdog hears from the waiter before every slice, not only after the last.
        for (std::size_t i = 0; i < trace.calls.size(); ++i) {
            EXPECT_EQ(trace.calls[i], i % 2 == 0 ? "alive" : "slice") << "call " << i;
        }
    }
}

TEST(SlicedWaitTest, ASliceThatSaysStopEndsTheWholeWait) {
    Trace trace;
    const bool ended_early = wait_in_slices(
        std::chrono::hours(1), milliseconds(1), [&] { trace.calls.emplace_back("alive"); },
        [&](milliseconds slice) {
            trace.slices.push_back(slice);
            return trace.slices.size() == 2;
        });
    EXPECT_TRUE(ended_early);
    EXPECT_EQ(trace.slices.size(), 2U);
    EXPECT_EQ(trace.calls.size(), 2U);
}

TEST(SlicedWaitTest, AZeroLengthWaitsNoSlice) {
    Trace trace;
    const bool ended_early = wait_in_slices(
        milliseconds::zero(), milliseconds(5000), [&] { trace.calls.emplace_back("alive"); },
        [&](milliseconds slice) {
            trace.slices.push_back(slice);
            return true;
        });
    EXPECT_FALSE(ended_early);
    EXPECT_TRUE(trace.calls.empty());
    EXPECT_TRUE(trace.slices.empty());
}

}  // namespace
}  // namespace plenko
