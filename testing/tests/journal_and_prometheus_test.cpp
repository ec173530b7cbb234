// The test doubles that the event log's and the metrics' tests rely on: if they misread what
// they receive, those tests would pass on wrong output.

#include <gtest/gtest.h>

#include "testing/src/journal/journal_capture.hpp"
#include "testing/src/journal/recording_sink.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"

namespace plenko {
namespace {

using testing::decode_journal_entry;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds a field in the journal's binary-safe form: the name, a line feed, the value's length in
// eight bytes, the value and a closing line feed. MESSAGE with "abc" takes 8 + 8 + 3 + 1 = 20
// bytes.
std::string binary_field(const std::string& name, const std::string& value) {
    std::string out = name + "\n";
    std::uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: a length of 3 becomes 0x03 and seven zero bytes.
        out += static_cast<char>(length & 0xff);
        length >>= 8;
    }
    return out + value + "\n";
}

TEST(JournalDecodeTest, ReadsPlainAndBinarySafeFields) {
    // A plain field splits at its first "=", so "B==x" holds "=x", and "A=" holds an empty value.
    // Values with line feeds need the binary form. RAW gives its length of 7 explicitly, because
    // the literal would otherwise end at its nul.
    const std::pair<std::string, Fields> cases[] = {
        {"MESSAGE=cycle: Committed\nPRIORITY=6\n", {{"MESSAGE", "cycle: Committed"}, {"PRIORITY", "6"}}},
        {"A=\nB==x\n", {{"A", ""}, {"B", "=x"}}},
        {binary_field("MESSAGE", "two\nlines") + "PRIORITY=3\n" + binary_field("EMPTY", ""),
         {{"MESSAGE", "two\nlines"}, {"PRIORITY", "3"}, {"EMPTY", ""}}},
        {binary_field("RAW", std::string("nul\0=\n\n", 7)), {{"RAW", std::string("nul\0=\n\n", 7)}}},
        {"", {}},
    };
    for (const auto& [datagram, fields] : cases) {
        const auto entry = decode_journal_entry(datagram);
        ASSERT_TRUE(entry.has_value()) << entry.error();
        EXPECT_EQ(entry->fields, fields);
    }
}

TEST(JournalDecodeTest, RejectsTruncatedOrUnterminatedFields) {
    // The second one ends inside the eight length bytes, as does the third: 14 bytes are the name,
    // its line feed and six of the eight. The last keeps the 19 bytes up to the end of "abc" and
    // has an X where the closing line feed belongs.
    const std::string datagrams[] = {
        "MESSAGE=no line feed",
        "MESSAGE\n\x05\0\0",
        binary_field("MESSAGE", "abc").substr(0, 14),
        binary_field("MESSAGE", "abc").substr(0, 19) + "X",
    };
    for (const auto& datagram : datagrams) {
        EXPECT_FALSE(decode_journal_entry(datagram).has_value()) << datagram;
    }
}

// One bad line refuses the whole text, even after good ones: "a_total 1" is valid until the same
// series comes again.
TEST(PrometheusParserTest, RejectsWhatTheTextfileCollectorWouldReject) {
    const char* texts[] = {
        "a_total 1",                                         // no final line feed
        "a_total{kind=\"x\\q\"} 1\n",                        // unknown escape
        "a_total{kind=\"x} 1\n",                             // unterminated value
        "a_total{kind=x} 1\n",                               // unquoted value
        "a_total{kind=\"x\"kind2=\"y\"} 1\n",                // no comma
        "a_total{kind=\"x\",kind=\"y\"} 1\n",                // repeated label
        "a_total{__name=\"x\"} 1\n",                         // reserved label name
        "a_total 1\na_total 2\n",                            // repeated series
        "a_total one\n",                                     // bad value
        "9a_total 1\n",                                      // bad name
        "a_total 1\n# TYPE a_total counter\n",               // TYPE after samples
        "# TYPE a_total counter\n# TYPE a_total counter\n",  // second TYPE
        "# TYPE a_total bogus\n",                            // unknown type
        "a 1\nb 1\na{x=\"1\"} 2\n",                          // a family split in two
    };
    for (const char* text : texts) {
        EXPECT_FALSE(testing::parse_prometheus_text(text).has_value()) << text;
    }
}

TEST(RecordingSinkTest, KeepsEveryRecordAndTellsTheStandardErrorLines) {
    testing::RecordingSink sink;
    // Written through the base class, as code that only knows a LogSink does.
    LogSink& log = sink;
    log.write(LogRecord::journal_only("plenko-mdb starting", Priority::Info));
    log.write(LogRecord::stderr_line("cycle: NoCard", Priority::Debug).field(fields::event, "cycle"));
    log.write(LogRecord::journal_only("board lost", Priority::Warning));
    log.write(LogRecord::stderr_line("error: mdb: connection closed", Priority::Err));
    EXPECT_EQ(sink.records().size(), 4U);
    // Records keep the order they were written in, so index 1 is the second one.
    EXPECT_EQ(sink.records()[1].field_value(fields::event), "cycle");
    // The journal-only records are kept above but left out here, so two of the four remain.
    EXPECT_EQ(sink.stderr_lines(),
              (std::vector<std::string>{"cycle: NoCard", "error: mdb: connection closed"}));
}

}  // namespace
}  // namespace plenko
