/*
 * Builds log records and looks up their fields. Each field is stored as one finished string, so a
 * lookup scans the list in order and compares the part before the equals sign.
 */
#include "plenko-core/src/ops/log_record.hpp"

namespace plenko {

namespace {

bool assigns(std::string_view assignment, std::string_view name) noexcept {
    // The size test keeps the index in range, and the '=' test stops a name from matching a longer
    // one that begins with it.
    return assignment.size() > name.size() && assignment.starts_with(name) && assignment[name.size()] == '=';
}

}  // namespace

LogRecord LogRecord::stderr_line(std::string message, Priority priority) {
    return LogRecord(std::move(message), priority, Channel::StandardError);
}

LogRecord LogRecord::journal_only(std::string message, Priority priority) {
    return LogRecord(std::move(message), priority, Channel::JournalOnly);
}

LogRecord& LogRecord::field(FieldName name, std::string_view value) & {
    std::string assignment;
    assignment.reserve(name.view().size() + 1 + value.size());
    assignment.append(name.view()).append(1, '=').append(value);
    // Nothing is replaced: a name added twice is kept twice, and lookups return the first.
    fields_.push_back(std::move(assignment));
    return *this;
}

const std::string* LogRecord::find(FieldName name) const noexcept {
    for (const auto& assignment : fields_) {
        if (assigns(assignment, name.view())) {
            return &assignment;
        }
    }
    return nullptr;
}

std::string_view LogRecord::field_value(FieldName name) const noexcept {
    const std::string* assignment = find(name);
    // The view points into the record's own string, so it must not outlive the record. A missing
    // field and an empty value look alike here; has_field tells them apart.
    return assignment == nullptr ? std::string_view()
                                 : std::string_view(*assignment).substr(name.view().size() + 1);
}

bool LogRecord::has_field(FieldName name) const noexcept {
    return find(name) != nullptr;
}

}  // namespace plenko
