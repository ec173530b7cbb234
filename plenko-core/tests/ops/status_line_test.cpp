#include "plenko-core/src/ops/status_line.hpp"

#include <time.h>

#include <gtest/gtest.h>

#include "testing/src/process/scoped_env.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;

// 2024-03-05 10:31:02 UTC, and other times of that day.
ServiceStatus::WallTime utc(std::chrono::seconds time_of_day) {
    return ServiceStatus::WallTime(std::chrono::sys_days(std::chrono::year{2024} / 3 / 5) + time_of_day);
}

// Formats under a fixed time zone, given as a POSIX TZ rule so that no zone database is needed.
std::string in_zone(const char* zone, const ServiceStatus& status) {
    std::string line;
    {
        testing::ScopedEnvVar tz("TZ", zone);
        ::tzset();
        line = format_status_line(status);
    }
    ::tzset();
    return line;
}

// A daemon with its board connected, the backend's last answer and the last vend at these times.
ServiceStatus daemon_status(std::chrono::seconds backend_ok, std::string outcome,
                            std::chrono::seconds last_vend) {
    ServiceStatus status;
    status.backend = ServiceStatus::Backend::Ok;
    status.backend_since = utc(backend_ok);
    status.last_outcome = std::move(outcome);
    status.last_at = utc(last_vend);
    return status;
}

TEST(StatusLineTest, JoinsTheStatesWithMiddleDots) {
    ServiceStatus daemon = daemon_status(10h + 31min + 2s, "Committed", 10h + 29min + 40s);
    daemon.pending = 0;

    ServiceStatus troubled = daemon;
    troubled.link = ServiceStatus::Link::Lost;
    troubled.backend = ServiceStatus::Backend::Unreachable;
    troubled.backend_since = utc(9h + 5min);
    troubled.last_outcome.reset();
    troubled.pending = 3;

    ServiceStatus kiosk;
    kiosk.link_name = "reader";
    kiosk.activity = "top-up";
    kiosk.last_outcome = "succeeded";
    kiosk.last_at = utc(23h + 59min + 59s);

    const std::pair<ServiceStatus, std::string> cases[] = {
        {daemon,
         "board connected \xC2\xB7 backend ok 10:31:02 \xC2\xB7 last vend Committed 10:29:40 \xC2\xB7 0 "
         "pending"},
        {troubled,
         "board lost \xC2\xB7 backend unreachable since 09:05:00 \xC2\xB7 no vend yet \xC2\xB7 3 pending"},
        {kiosk, "reader connected \xC2\xB7 backend not asked yet \xC2\xB7 last top-up succeeded 23:59:59"},
    };
    for (const auto& [status, expected] : cases) {
        EXPECT_EQ(in_zone("UTC0", status), expected);
    }
}

TEST(StatusLineTest, ShowsTimesOfDayInTheLocalZone) {
    const ServiceStatus status = daemon_status(23h + 30min + 5s, "Denied", 9s);
    // One hour east of UTC, and ten hours west: the day wraps both ways.
    EXPECT_EQ(in_zone("CET-1", status),
              "board connected \xC2\xB7 backend ok 00:30:05 \xC2\xB7 last vend Denied 01:00:09");
    EXPECT_EQ(in_zone("HST10", status),
              "board connected \xC2\xB7 backend ok 13:30:05 \xC2\xB7 last vend Denied 14:00:09");
}

}  // namespace
}  // namespace plenko
