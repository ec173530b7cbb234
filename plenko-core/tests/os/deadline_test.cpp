/*
 * Tests two conversions at the limits of the steady clock's range, one from a count of seconds to
 * a duration and one from a start time plus seconds to a deadline, where an empty optional marks a
 * result that does not fit.
 */
#include "plenko-core/src/os/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace plenko {
namespace {

TEST(DeadlineTest, SecondsAndDeadlinesThatCannotBeRepresentedAreNone) {
    using std::chrono::seconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    // The largest signed 64-bit count is 9223372036854775807 ns, so 9223372036 s fits and one
    // second more does not.
    constexpr std::uint64_t kLargest = 9223372036;  // whole seconds of a signed 64-bit nanosecond count
    const struct {
        std::uint64_t secs;
        std::optional<std::chrono::steady_clock::duration> length;
    } lengths[] = {
        {0, seconds(0)},
        {1, seconds(1)},
        {kLargest, seconds(kLargest)},
        {kLargest + 1, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    for (const auto& c : lengths) {
        EXPECT_EQ(whole_seconds(c.secs), c.length) << c.secs;
    }

    const TimePoint start = TimePoint{} + std::chrono::hours(1);
    // One second below the clock's end: adding 1 lands exactly on the maximum and still counts,
    // adding 2 passes it.
    const TimePoint late = TimePoint::max() - seconds(1);
    const struct {
        TimePoint start;
        std::uint64_t secs;
        std::optional<TimePoint> deadline;
    } deadlines[] = {
        {start, 0, start},       {start, 30, start + seconds(30)},
        {late, 0, late},         {late, 1, late + seconds(1)},
        {late, 2, std::nullopt}, {start, kLargest + 1, std::nullopt},
    };
    for (const auto& c : deadlines) {
        EXPECT_EQ(deadline_after(c.start, c.secs), c.deadline) << c.secs;
    }
}

}  // namespace
}  // namespace plenko
