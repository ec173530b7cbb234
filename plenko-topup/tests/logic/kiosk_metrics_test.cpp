// The kiosk's metrics as node_exporter reads them: every state present, the money topped up.

#include "plenko-topup/src/kiosk_metrics.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/src/metrics/prometheus_parser.hpp"

namespace plenko {
namespace {

// Fills the counters by hand, renders them and reads the text back through a parser, so the checks
// rest on names, labels and values and not on the layout of the text.
TEST(KioskMetricsTest, ParseWithEveryStateAndTheCentsToppedUp) {
    KioskMetrics metrics;
    // No top-up ends as Failed here, yet the state must still appear with 0. Comparing the whole
    // map also catches a state that should not be there.
    for (const TopupEnd end : {TopupEnd::Succeeded, TopupEnd::Succeeded, TopupEnd::Succeeded,
                               TopupEnd::Cancelled, TopupEnd::Unconfirmed}) {
        metrics.topup_ended(end);
    }
    metrics.topped_up_cents = 2550;
    metrics.reader_present = false;
    metrics.backend.failed(ApiError::Kind::Http);
    const ProgramFacts program{"plenko_topup", "plenko-topup", "0.1.0", WallClock::now()};

    const auto document =
        testing::parse_prometheus_text(render_metrics(metrics, program, MetricsClock::now()));
    // Stops here if parsing fails, since each check below dereferences the document.
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(document->by_label("plenko_topup_topups_total", "state"),
              (std::map<std::string, double>{
                  {"succeeded", 3}, {"failed", 0}, {"unconfirmed", 1}, {"cancelled", 1}}));
    EXPECT_EQ(document->value("plenko_topup_topped_up_cents_total"), 2550);
    EXPECT_EQ(document->family("plenko_topup_topped_up_cents_total")->type, "counter");
    EXPECT_EQ(document->value("plenko_topup_reader_present"), 0);
    EXPECT_EQ(document->value("plenko_topup_backend_errors_total", {{"kind", "Http"}}), 1);
    EXPECT_EQ(document->value("plenko_build_info", {{"program", "plenko-topup"}, {"version", "0.1.0"}}), 1);
    // The start time comes from the current clock, so only the presence of the metric is checked.
    ASSERT_NE(document->family("plenko_topup_start_time_seconds"), nullptr);
}

}  // namespace
}  // namespace plenko
