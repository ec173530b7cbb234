// The daemon's metrics as node_exporter reads them: every label value present (zeros included,
// so that rates over outcomes that have not occurred yet are zero), counters apart from gauges,
// owed settlements with the time of the oldest.

#include "plenko-mdb/src/daemon_metrics.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "plenko-core/src/ops/textfile.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"

namespace plenko {
namespace {

using Counts = std::map<std::string, double>;

// Fills a DaemonMetrics by hand, renders it to a file, reads the file back through a Prometheus
// parser and compares values, family types and help texts. A second rendering at the end covers
// the state in which nothing is owed.
TEST(DaemonMetricsTest, ParseAsPrometheusTextWithEveryLabelPresent) {
    DaemonMetrics metrics;
    // Committed comes twice and NoCard five times below, so a count filed under the wrong label
    // changes the expected map.
    for (const Outcome outcome :
         {Outcome::Committed, Outcome::Committed, Outcome::Denied, Outcome::Released}) {
        metrics.cycle_ended(outcome);
    }
    for (int i = 0; i < 5; ++i) {
        metrics.cycle_ended(Outcome::NoCard);
    }
    metrics.unknown_cards = 1;
    // Each failure counts twice in the output: under its own kind and under the outcome Error.
    // These two calls are why Error is expected to be 2 although cycle_ended is never called with
    // it.
    metrics.cycle_failed(PlenkoError::Kind::Mdb);
    metrics.cycle_failed(PlenkoError::Kind::Api);
    metrics.backend.failed(ApiError::Kind::Transport);
    metrics.link_resets = 1;
    // More cents than a double holds exactly: the counter is written as an integer.
    metrics.sold_cents = 9'007'199'254'740'993;
    metrics.board_connected = false;
    metrics.pending_settlements = 2;
    metrics.oldest_pending = WallClock::time_point(std::chrono::seconds(1'765'000'000));
    const ProgramFacts program{"plenko_mdb", "plenko-mdb", "0.1.0", WallClock::now()};

    const testing::ScratchDir dir;
    // The text takes the same way as in operation, through an atomic replacement of the file, and
    // the checks below work on what was read back.
    ASSERT_TRUE(replace_file_atomically(dir.file("plenko-mdb.prom"),
                                        render_metrics(metrics, program, MetricsClock::now()))
                    .has_value());
    const std::string text = dir.read_file("plenko-mdb.prom");
    const auto document = testing::parse_prometheus_text(text);
    ASSERT_TRUE(document.has_value()) << document.error();

    // The whole map is compared, so a missing label fails as surely as a wrong count.
    // SessionTimeout never occurred and must still be there with 0.
    EXPECT_EQ(document->by_label("plenko_mdb_cycles_total", "outcome"), (Counts{{"Committed", 2},
                                                                                {"Denied", 1},
                                                                                {"Released", 1},
                                                                                {"NoCard", 5},
                                                                                {"SessionTimeout", 0},
                                                                                {"Error", 2}}));
    EXPECT_EQ(document->by_label("plenko_mdb_cycle_errors_total", "kind"),
              (Counts{{"Config", 0}, {"Api", 1}, {"Transport", 0}, {"Mdb", 1}, {"Timeout", 0}}));
    EXPECT_EQ(document->value("plenko_mdb_unknown_cards_total"), 1);
    // The value is 2^53 + 1, which a double would round to 9007199254740992. The parser's values
    // are compared as doubles, so the raw text is searched instead, with a newline on both sides
    // to pin the complete line.
    EXPECT_NE(text.find("\nplenko_mdb_sold_cents_total 9007199254740993\n"), std::string::npos) << text;
    EXPECT_EQ(document->value("plenko_mdb_link_resets_total"), 1);
    EXPECT_EQ(document->value("plenko_mdb_board_connected"), 0);
    // Nothing above sets the reader's state, so this 1 is the value a fresh DaemonMetrics starts
    // with.
    EXPECT_EQ(document->value("plenko_mdb_reader_present"), 1);
    EXPECT_EQ(document->value("plenko_mdb_pending_settlements"), 2);
    EXPECT_EQ(document->value("plenko_mdb_oldest_pending_settlement_timestamp_seconds"), 1'765'000'000);
    EXPECT_EQ(document->value("plenko_build_info", {{"program", "plenko-mdb"}, {"version", "0.1.0"}}), 1);

    const std::pair<const char*, const char*> types[] = {
        {"plenko_build_info", "gauge"},
        {"plenko_mdb_start_time_seconds", "gauge"},
        {"plenko_mdb_cycles_total", "counter"},
        {"plenko_mdb_cycle_errors_total", "counter"},
        {"plenko_mdb_unknown_cards_total", "counter"},
        {"plenko_mdb_sold_cents_total", "counter"},
        {"plenko_mdb_backend_errors_total", "counter"},
        {"plenko_mdb_backend_reachable", "gauge"},
        {"plenko_mdb_backend_last_success_timestamp_seconds", "gauge"},
        {"plenko_mdb_backend_success_age_seconds", "gauge"},
        {"plenko_mdb_link_resets_total", "counter"},
        {"plenko_mdb_board_connected", "gauge"},
        {"plenko_mdb_reader_present", "gauge"},
        {"plenko_mdb_pending_settlements", "gauge"},
        {"plenko_mdb_oldest_pending_settlement_timestamp_seconds", "gauge"},
    };
    // Equal sizes together with the lookup of each name below mean that the output holds exactly
    // these families. A new metric therefore needs a row in the table.
    ASSERT_EQ(document->families.size(), std::size(types));
    for (const auto& [name, type] : types) {
        const auto* family = document->family(name);
        ASSERT_NE(family, nullptr) << name;
        EXPECT_EQ(family->type, type) << name;
        EXPECT_FALSE(family->help.empty()) << name;
    }

    // Nothing owed: the oldest's family stays, without a sample.
    metrics.pending_settlements = 0;
    // The time is optional, and clearing it is what must remove the sample. A sample of 0 would
    // instead read as a settlement owed since 1970.
    metrics.oldest_pending.reset();
    const auto settled =
        testing::parse_prometheus_text(render_metrics(metrics, program, MetricsClock::now()));
    ASSERT_TRUE(settled.has_value());
    ASSERT_NE(settled->family("plenko_mdb_oldest_pending_settlement_timestamp_seconds"), nullptr);
    EXPECT_TRUE(settled->family("plenko_mdb_oldest_pending_settlement_timestamp_seconds")->samples.empty());
}

}  // namespace
}  // namespace plenko
