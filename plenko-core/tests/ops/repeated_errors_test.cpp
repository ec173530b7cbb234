#include "plenko-core/src/ops/repeated_errors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/src/journal/recording_sink.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedErrors::Clock;
using testing::RecordingSink;

const std::string kMissingClient =
    "error: transport: spawn pm3 failed: No such file or directory (os error 2)";
const std::string kOffline =
    "error: transport: pm3 exited exit status: 1 on /dev/ttyACM0 (device not reachable?)";

LogRecord error_line(const std::string& message) {
    return LogRecord::stderr_line(message, Priority::Err).field(fields::event, "cycle");
}

// What the journal holds: message and priority of each record, the journal-only ones marked.
struct Seen {
    std::string message;
    Priority priority;
    Channel channel;

    friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << (seen.channel == Channel::JournalOnly ? "[journal] " : "") << seen.message << " @"
         << static_cast<int>(seen.priority);
}

std::vector<Seen> seen(const RecordingSink& sink) {
    std::vector<Seen> all;
    for (const LogRecord& record : sink.records()) {
        all.push_back({record.message(), record.priority(), record.channel()});
    }
    return all;
}

Seen line(const std::string& message, Priority priority) {
    return {message, priority, Channel::StandardError};
}

Seen summary(const std::string& message, const std::string& repetition) {
    return {message + " \xE2\x80\xA6 " + repetition, Priority::Err, Channel::JournalOnly};
}

// A client that is missing for a while, then answers: every line still goes out, the repeats
// at debug, and the repetition is summed up once the error changes and once it ends.
TEST(RepeatedErrorsTest, RepeatsGoAtDebugAndEachRunEndsInOneSummary) {
    RecordingSink journal;
    Clock::time_point now{};
    RepeatedErrors log(journal, [&now] { return now; });

    for (int cycle = 0; cycle < 3; ++cycle) {
        log.write(error_line(kMissingClient));
        now += 1s;
    }
    // Journal-only events in between neither end the run nor are touched.
    log.write(LogRecord::journal_only("card reader lost", Priority::Warning));
    log.write(error_line(kMissingClient));
    now += 1s;
    log.write(error_line(kOffline));
    now += 1s;
    log.write(error_line(kOffline));
    log.write(LogRecord::stderr_line("cycle: NoCard", Priority::Debug));
    // A single error is no repetition: no summary after it.
    log.write(error_line(kMissingClient));
    log.write(LogRecord::stderr_line("cycle: Committed", Priority::Info));

    const std::vector<Seen> expected = {
        line(kMissingClient, Priority::Err),   line(kMissingClient, Priority::Debug),
        line(kMissingClient, Priority::Debug), {"card reader lost", Priority::Warning, Channel::JournalOnly},
        line(kMissingClient, Priority::Debug), summary(kMissingClient, "4 times in 3 s"),
        line(kOffline, Priority::Err),         line(kOffline, Priority::Debug),
        summary(kOffline, "2 times in 1 s"),   line("cycle: NoCard", Priority::Debug),
        line(kMissingClient, Priority::Err),   line("cycle: Committed", Priority::Info),
    };
    EXPECT_EQ(seen(journal), expected);
    // Standard error gets every line unchanged: the sink only lowers priorities.
    EXPECT_EQ(
        journal.stderr_lines(),
        (std::vector<std::string>{kMissingClient, kMissingClient, kMissingClient, kMissingClient, kOffline,
                                  kOffline, "cycle: NoCard", kMissingClient, "cycle: Committed"}));
    const LogRecord first_summary = journal.records().at(5);
    EXPECT_EQ(first_summary.field_value(fields::repeats), "4");
    EXPECT_EQ(first_summary.field_value(fields::reason), kMissingClient);
    EXPECT_EQ(first_summary.field_value(fields::event), "repeated");
}

// A program that ends while its error repeats still says how often.
TEST(RepeatedErrorsTest, AnEndingProgramSumsUpTheRepetitionStillGoingOn) {
    RecordingSink journal;
    Clock::time_point now{};
    {
        RepeatedErrors log(journal, [&now] { return now; });
        for (int cycle = 0; cycle < 8640; ++cycle) {
            log.write(error_line(kMissingClient));
            now += std::chrono::milliseconds(2h) / 8640;
        }
    }
    const auto records = journal.records();
    ASSERT_EQ(records.size(), 8641U);
    EXPECT_EQ(records.back().message(), kMissingClient + " \xE2\x80\xA6 8,640 times in 2 h");
    EXPECT_EQ(records.back().channel(), Channel::JournalOnly);
}

TEST(RepeatedErrorsTest, RepetitionTextReadsAtAGlance) {
    const struct {
        std::size_t count;
        Clock::duration span;
        const char* text;
    } cases[] = {
        {2, 0s, "2 times in 0 s"},
        {119, 119s, "119 times in 119 s"},
        {1000, 2min, "1,000 times in 2 min"},
        {8640, 2h, "8,640 times in 2 h"},
        {1234567, 90min + 29s, "1,234,567 times in 90 min"},
        // Short of two hours by a few seconds: the nearest unit is the hour.
        {5, 119min + 56s, "5 times in 2 h"},
        {12, 50h, "12 times in 50 h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repetition_text(c.count, c.span), c.text);
    }
}

}  // namespace
}  // namespace plenko
