/*
 * Builds the status line from a ServiceStatus snapshot, appending link, backend, last outcome and
 * pending count in a fixed order with a separator between them. The times go through
 * format_time_of_day, so they follow the process's time zone.
 */
#include "plenko-core/src/ops/status_line.hpp"

#include <ctime>

namespace plenko {

namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // U+00B7 MIDDLE DOT

void append_two_digits(std::string& out, int value) {
    // The second remainder keeps this to one digit; 7 becomes "07" and 42 becomes "42".
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string format_time_of_day(ServiceStatus::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r fills the caller's buffer rather than a shared static one, and returns null for
    // a time whose year does not fit; the placeholder then keeps the width of HH:MM:SS.
    if (::localtime_r(&seconds, &local) == nullptr) {
        return "??:??:??";
    }
    std::string out;
    out.reserve(8);
    append_two_digits(out, local.tm_hour);
    out += ':';
    append_two_digits(out, local.tm_min);
    out += ':';
    append_two_digits(out, local.tm_sec);
    return out;
}

std::string format_status_line(const ServiceStatus& status) {
    std::string line = status.link_name;
    switch (status.link) {
        case ServiceStatus::Link::Connected: line += " connected"; break;
        case ServiceStatus::Link::Lost: line += " lost"; break;
    }

    line += kSeparator;
    switch (status.backend) {
        case ServiceStatus::Backend::NotAskedYet: line += "backend not asked yet"; break;
        case ServiceStatus::Backend::Ok:
            line += "backend ok " + format_time_of_day(status.backend_since);
            break;
        case ServiceStatus::Backend::Unreachable:
            line += "backend unreachable since " + format_time_of_day(status.backend_since);
            break;
    }

    line += kSeparator;
    // last_at is read only when there is an outcome, so its initial value is not shown.
    if (status.last_outcome) {
        line +=
            "last " + status.activity + " " + *status.last_outcome + " " + format_time_of_day(status.last_at);
    } else {
        line += "no " + status.activity + " yet";
    }

    // A count of zero still prints "0 pending"; only an empty optional drops the part.
    if (status.pending) {
        line += kSeparator;
        line += std::to_string(*status.pending) + " pending";
    }
    return line;
}

}  // namespace plenko
