// Logs the probe records through the event log exactly as a program would, deciding from
// JOURNAL_STREAM and its standard error where they go. Run by the event log's tests.

#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/tests/ops/probe/probe_records.hpp"

int main() {
    plenko::EventLog log = plenko::EventLog::for_standard_error();
    for (const auto& record : plenko::probe::probe_records()) {
        log.write(record);
    }
    return 0;
}
