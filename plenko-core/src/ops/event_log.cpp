#include "plenko-core/src/ops/event_log.hpp"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/ops/log_line.hpp"
#include "plenko-core/src/text.hpp"

namespace plenko {

namespace {

// The PRIORITY field of every syslog priority, indexed by its number.
constexpr std::string_view kPriorityFields[] = {
    "PRIORITY=0", "PRIORITY=1", "PRIORITY=2", "PRIORITY=3",
    "PRIORITY=4", "PRIORITY=5", "PRIORITY=6", "PRIORITY=7",
};

iovec as_iovec(std::string_view text) noexcept {
    // sd_journal_sendv only reads through the pointer; iovec merely lacks a const member.
    return iovec{const_cast<char*>(text.data()), text.size()};
}

bool send_to_journal(const LogRecord& record) noexcept {
    try {
        // The same escaping as the standard-error line, so that both say the same bytes.
        const std::string message = "MESSAGE=" + escape_for_log_line(record.message());
        std::vector<iovec> entry;
        entry.reserve(2 + record.field_assignments().size());
        entry.push_back(as_iovec(message));
        entry.push_back(as_iovec(kPriorityFields[static_cast<std::size_t>(record.priority())]));
        for (const auto& assignment : record.field_assignments()) {
            entry.push_back(as_iovec(assignment));
        }
        return sd_journal_sendv(entry.data(), static_cast<int>(entry.size())) >= 0;
    } catch (...) {
        return false;  // out of memory
    }
}

bool parse_decimal(std::string_view text, unsigned long long& number) noexcept {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

EventLog EventLog::for_standard_error() {
    return EventLog(stderr_is_journal() ? Destination::Journal : Destination::StandardError);
}

void EventLog::write(const LogRecord& record) noexcept {
    if (destination_ == Destination::Journal && send_to_journal(record)) {
        return;
    }
    // Standard error is either where the lines belong or the last resort when the journal
    // refused one; events meant for the journal alone never appear there.
    if (record.channel() == Channel::StandardError) {
        log_line(record.message());
    }
}

bool is_journal_stream(const char* journal_stream, int fd) noexcept {
    if (journal_stream == nullptr) {
        return false;
    }
    const std::string_view value(journal_stream);
    const auto colon = value.find(':');
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (colon == std::string_view::npos || !parse_decimal(value.substr(0, colon), device) ||
        !parse_decimal(value.substr(colon + 1), inode)) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

bool stderr_is_journal() noexcept {
    return is_journal_stream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
}

}  // namespace plenko
