#include "plenko-core/src/ops/repeated_errors.hpp"

#include <utility>

namespace plenko {

namespace {

std::string with_thousands_separators(std::size_t count) {
    std::string digits = std::to_string(count);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

// Rounded to the nearest unit, so that 1 h 59 min 56 s reads as the 2 h it nearly is.
std::string span_text(std::chrono::steady_clock::duration span) {
    using std::chrono::round;
    if (const auto seconds = round<std::chrono::seconds>(span); seconds < std::chrono::minutes(2)) {
        return std::to_string(seconds.count()) + " s";
    }
    if (const auto minutes = round<std::chrono::minutes>(span); minutes < std::chrono::hours(2)) {
        return std::to_string(minutes.count()) + " min";
    }
    return std::to_string(round<std::chrono::hours>(span).count()) + " h";
}

// Only the error lines every cycle may write are worth counting; other lines end a repetition.
bool is_error_line(const LogRecord& record) {
    return record.channel() == Channel::StandardError && record.priority() == Priority::Err;
}

}  // namespace

std::string repetition_text(std::size_t count, std::chrono::steady_clock::duration span) {
    return with_thousands_separators(count) + " times in " + span_text(span);
}

RepeatedErrors::RepeatedErrors(LogSink& inner, Now now) : inner_(inner), now_(std::move(now)) {}

RepeatedErrors::~RepeatedErrors() {
    finish();
}

void RepeatedErrors::write(const LogRecord& record) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        if (record.channel() == Channel::JournalOnly) {
            inner_.write(record);
            return;
        }
        if (is_error_line(record) && run_ && run_->message == record.message()) {
            ++run_->count;
            run_->last = now_();
            LogRecord repeat = record;
            repeat.set_priority(Priority::Debug);
            inner_.write(repeat);
            return;
        }
        close_run();
        if (is_error_line(record)) {
            const Clock::time_point now = now_();
            run_ = Run{record.message(), record.priority(), 1, now, now};
        }
        inner_.write(record);
    } catch (...) {
        // Out of memory, or a lock that failed: the line itself still goes out as it came.
        inner_.write(record);
    }
}

void RepeatedErrors::finish() noexcept {
    try {
        const std::lock_guard lock(mutex_);
        close_run();
    } catch (...) {
        // A lock that failed: the summary is lost, the lines themselves are not.
    }
}

void RepeatedErrors::close_run() noexcept {
    if (!run_) {
        return;
    }
    const Run run = std::move(*run_);
    run_.reset();
    if (run.count < 2) {
        return;
    }
    try {
        inner_.write(LogRecord::journal_only(
                         run.message + " \xE2\x80\xA6 " + repetition_text(run.count, run.last - run.first),
                         run.priority)
                         .field(fields::event, "repeated")
                         .field(fields::reason, run.message)
                         .field(fields::repeats, run.count));
    } catch (...) {
        // Out of memory: the summary is lost, the lines themselves are not.
    }
}

}  // namespace plenko
