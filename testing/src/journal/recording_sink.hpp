#pragma once

// A log sink that keeps every record, for tests of code that logs: what the journal would
// have received, and which lines standard error would have carried. Safe to write from one
// thread while another reads.

#include <mutex>
#include <string>
#include <vector>

#include "plenko-core/src/ops/event_log.hpp"

namespace plenko::testing {

class RecordingSink final : public LogSink {
public:
    void write(const LogRecord& record) noexcept override {
        try {
            const std::lock_guard lock(mutex_);
            records_.push_back(record);
        } catch (...) {
            // out of memory: the record is lost, as it would be in the journal
        }
    }

    [[nodiscard]] std::vector<LogRecord> records() const {
        const std::lock_guard lock(mutex_);
        return records_;
    }

    // The messages of the records meant for standard error, in order.
    [[nodiscard]] std::vector<std::string> stderr_lines() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (const auto& record : records_) {
            if (record.channel() == Channel::StandardError) {
                lines.push_back(record.message());
            }
        }
        return lines;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace plenko::testing
