/*
 * Decides when the metrics file is due and reports a write's result only when the file's health
 * changes. Callers ask due() first, since write() does not check the interval itself.
 */
#include "plenko-core/src/ops/metrics_file.hpp"

#include <utility>

namespace plenko {

MetricsFile::MetricsFile(std::filesystem::path path) : path_(std::move(path)) {
    (void)remove_leftover_temporaries(path_);
}

bool MetricsFile::due(MetricsChange change, Clock::time_point now) const noexcept {
    return change == MetricsChange::Watched || !last_attempt_ || now - *last_attempt_ >= kIdleRewrite;
}

std::optional<MetricsFile::News> MetricsFile::write(std::string_view content, Clock::time_point now) {
    // Set before the attempt, so that after a failure too, routine changes wait out kIdleRewrite.
    last_attempt_ = now;
    const auto written = replace_file_atomically(path_, content, Durability::Unsynced);
    if (written) {
        if (!failing_) {
            return std::nullopt;
        }
        failing_.reset();
        return News{News::Kind::Recovered, {}};
    }
    const Cause cause{written.error().step, written.error().error.os_errno};
    // An empty failing_ equals no cause, so a first failure is reported.
    if (failing_ == cause) {
        return std::nullopt;
    }
    failing_ = cause;
    return News{News::Kind::Failing, written.error().error.text};
}

}  // namespace plenko
