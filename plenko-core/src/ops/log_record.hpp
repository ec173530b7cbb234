#pragma once

// One event as the programs report it: the message text, a syslog priority, a few structured
// fields, and whether the text is one of the programs' standard-error lines or an event that
// only the journal receives. Fields are kept in the journal's own "NAME=value" form, so that
// sending a record needs no copying.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenko {

// The syslog priorities the journal understands (RFC 5424, section 6.2.1), by their numbers.
enum class Priority : std::uint8_t { Err = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

enum class Channel : std::uint8_t {
    StandardError,  // one of the lines standard error carries; the journal receives it too
    JournalOnly,    // an event for the journal alone; never written to standard error
};

// The name of a journal field, checked while compiling: upper-case ASCII letters, digits and
// underscores, not starting with a digit or an underscore (those belong to journald), at most
// 64 characters. A name that breaks these rules does not compile.
class FieldName {
public:
    // Implicit, so that a literal reads as a name at the call site.
    consteval FieldName(const char* name) : name_(name) {
        if (!is_valid(name_)) {
            throw "a journal field name is A-Z, 0-9 and _, starts with a letter, at most 64 long";
        }
    }

    [[nodiscard]] constexpr std::string_view view() const noexcept { return name_; }

private:
    static constexpr bool is_valid(std::string_view name) {
        if (name.empty() || name.size() > 64 || name.front() == '_' ||
            (name.front() >= '0' && name.front() <= '9')) {
            return false;
        }
        for (const char c : name) {
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
                return false;
            }
        }
        return true;
    }

    std::string_view name_;
};

// The fields both programs attach to their events.
namespace fields {
inline constexpr FieldName event{"PLENKO_EVENT"};
inline constexpr FieldName uid{"PLENKO_UID"};
inline constexpr FieldName item{"PLENKO_ITEM"};
inline constexpr FieldName amount{"PLENKO_AMOUNT"};
inline constexpr FieldName uuid{"PLENKO_UUID"};
inline constexpr FieldName outcome{"PLENKO_OUTCOME"};
inline constexpr FieldName reason{"PLENKO_REASON"};
}  // namespace fields

class LogRecord {
public:
    // One of the lines the programs write to standard error, text without its line feed.
    [[nodiscard]] static LogRecord stderr_line(std::string message, Priority priority);
    // An event for the journal only.
    [[nodiscard]] static LogRecord journal_only(std::string message, Priority priority);

    // Adds a field. Values are bytes: line breaks and any other byte are allowed.
    LogRecord& field(FieldName name, std::string_view value) &;
    LogRecord&& field(FieldName name, std::string_view value) && { return std::move(field(name, value)); }

    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) LogRecord& field(FieldName name,
                                                                                          Number value) & {
        return field(name, std::string_view(std::to_string(value)));
    }
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) LogRecord &&
        field(FieldName name, Number value) && {
        return std::move(field(name, value));
    }

    // A duration in whole microseconds, the journal's unit for times (name it ..._USEC).
    template <class Rep, class Period>
    LogRecord& field(FieldName name, std::chrono::duration<Rep, Period> elapsed) & {
        return field(name, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    }
    template <class Rep, class Period>
    LogRecord&& field(FieldName name, std::chrono::duration<Rep, Period> elapsed) && {
        return std::move(field(name, elapsed));
    }

    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] Priority priority() const noexcept { return priority_; }
    // For a sink that decides an event matters less than its maker thought (a repeat).
    void set_priority(Priority priority) noexcept { priority_ = priority; }
    [[nodiscard]] Channel channel() const noexcept { return channel_; }

    // The fields in the order they were added, each as "NAME=value".
    [[nodiscard]] const std::vector<std::string>& field_assignments() const noexcept { return fields_; }
    // The value of the first field with this name; empty when there is none.
    [[nodiscard]] std::string_view field_value(FieldName name) const noexcept;
    [[nodiscard]] bool has_field(FieldName name) const noexcept;

private:
    LogRecord(std::string message, Priority priority, Channel channel)
        : message_(std::move(message)), priority_(priority), channel_(channel) {}
    [[nodiscard]] const std::string* find(FieldName name) const noexcept;

    std::string message_;
    Priority priority_;
    Channel channel_;
    std::vector<std::string> fields_;
};

}  // namespace plenko
