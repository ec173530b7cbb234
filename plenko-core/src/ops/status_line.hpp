#pragma once

// The one line of status the service manager shows for a running program, for example
//   board connected · backend ok 10:31:02 · last vend Committed 10:29:40 · 0 pending
// Times are wall-clock times of day in the local time zone: they are read by people standing
// at the machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plenko {

struct ServiceStatus {
    enum class Link : std::uint8_t { Connected, Lost };
    enum class Backend : std::uint8_t {
        NotAskedYet,  // no request has been answered or has failed since start
        Ok,           // backend_since: the last answer
        Unreachable,  // backend_since: the first failure after the last answer
    };
    using WallTime = std::chrono::system_clock::time_point;

    std::string link_name = "board";  // the device whose connection matters: "board", "reader"
    Link link = Link::Connected;
    Backend backend = Backend::NotAskedYet;
    WallTime backend_since;
    std::string activity = "vend";            // what "last ..." reports on: "vend", "top-up"
    std::optional<std::string> last_outcome;  // for example "Committed"; nothing before the first
    WallTime last_at;
    std::optional<std::size_t> pending;  // settlements not yet confirmed; omitted when nothing
};

// "board connected" or "board lost"; "backend ok HH:MM:SS", "backend unreachable since
// HH:MM:SS" or "backend not asked yet"; "last vend <outcome> HH:MM:SS" or "no vend yet";
// then "<n> pending" when pending is set; joined by " · " (a middle dot between spaces).
[[nodiscard]] std::string format_status_line(const ServiceStatus& status);

// The local time of day as HH:MM:SS.
[[nodiscard]] std::string format_time_of_day(ServiceStatus::WallTime time);

}  // namespace plenko
