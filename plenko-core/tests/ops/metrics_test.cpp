#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "plenko-core/src/ops/daemon_metrics.hpp"
#include "plenko-core/src/ops/kiosk_metrics.hpp"
#include "plenko-core/src/ops/prometheus_text.hpp"
#include "plenko-core/src/ops/textfile.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;
using testing::PromDocument;
using testing::ScratchDir;
using Labels = std::map<std::string, std::string>;

// Checks one sample per label value of `metric`, every value of the label listed.
void expect_per_label(const PromDocument& document, const char* metric, const char* label,
                      std::initializer_list<std::pair<const char*, double>> counts) {
    for (const auto& [value, count] : counts) {
        EXPECT_EQ(document.value(metric, {{label, value}}), count)
            << metric << "{" << label << "=" << value << "}";
    }
    const auto* family = document.family(metric);
    ASSERT_NE(family, nullptr) << metric;
    EXPECT_EQ(family->samples.size(), counts.size()) << metric;
}

PromDocument parsed(const std::string& text) {
    auto document = testing::parse_prometheus_text(text);
    EXPECT_TRUE(document.has_value()) << document.error() << "\n" << text;
    return document.value_or(PromDocument{});
}

TEST(PrometheusTextTest, WritesFamiliesWithEscapedHelpAndLabels) {
    PrometheusText out;
    out.family("demo_requests_total", PrometheusText::Type::Counter, "Requests, by path \\ and\nkind.")
        .sample(3, {{"path", "C:\\tmp"}, {"kind", "say \"hi\"\nthen go"}})
        .sample(std::uint64_t{18446744073709551615U}, {{"path", "/"}, {"kind", ""}});
    out.family("demo_ratio", PrometheusText::Type::Gauge, "A ratio.")
        .sample(0.25)
        .sample(-1.5e-7, {{"which", "small"}})
        .sample(HUGE_VAL, {{"which", "inf"}})
        .sample(std::nan(""), {{"which", "nan"}});
    EXPECT_EQ(out.text(),
              "# HELP demo_requests_total Requests, by path \\\\ and\\nkind.\n"
              "# TYPE demo_requests_total counter\n"
              "demo_requests_total{path=\"C:\\\\tmp\",kind=\"say \\\"hi\\\"\\nthen go\"} 3\n"
              "demo_requests_total{path=\"/\",kind=\"\"} 18446744073709551615\n"
              "# HELP demo_ratio A ratio.\n"
              "# TYPE demo_ratio gauge\n"
              "demo_ratio 0.25\n"
              "demo_ratio{which=\"small\"} -1.5e-07\n"
              "demo_ratio{which=\"inf\"} +Inf\n"
              "demo_ratio{which=\"nan\"} NaN\n");

    // What a scraper reads back is what was meant.
    const PromDocument document = parsed(out.text());
    ASSERT_NE(document.family("demo_requests_total"), nullptr);
    EXPECT_EQ(document.family("demo_requests_total")->help, "Requests, by path \\ and\nkind.");
    EXPECT_EQ(document.value("demo_requests_total", {{"path", "C:\\tmp"}, {"kind", "say \"hi\"\nthen go"}}),
              3);
    EXPECT_EQ(document.value("demo_ratio", {{"which", "inf"}}), HUGE_VAL);
    EXPECT_TRUE(std::isnan(document.value("demo_ratio", {{"which", "nan"}}).value_or(0)));
}

class TextfileTest : public ::testing::Test {
protected:
    [[nodiscard]] std::vector<std::string> directory_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir{"plenko-textfile-test"};
};

TEST_F(TextfileTest, ReplacesTheFileWithWorldReadableContentAndNoLeftovers) {
    const auto path = dir.path() / "plenko-mdb.prom";
    for (const Durability durability : {Durability::Synced, Durability::Unsynced}) {
        const mode_t previous = ::umask(077);  // as strict as a service's UMask= may be
        const auto first = replace_file_atomically(path, "first\n", durability);
        const auto second = replace_file_atomically(path, "second\n", durability);
        ::umask(previous);
        ASSERT_TRUE(first.has_value()) << first.error().text;
        ASSERT_TRUE(second.has_value()) << second.error().text;

        EXPECT_EQ(dir.read_file("plenko-mdb.prom"), "second\n");
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0644U);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"plenko-mdb.prom"});
        std::filesystem::remove(path);
    }
}

TEST_F(TextfileTest, ReportsFailuresWithTheFileAndLeavesNothingBehind) {
    // A missing directory; and a target that cannot be replaced (a directory holding a file).
    dir.write_file("plenko-mdb.prom", "");
    std::filesystem::create_directories(dir.path() / "busy.prom" / "inside");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir.path() / "missing" / "plenko-mdb.prom",
         "create " + (dir.path() / "missing").string() + "/.plenko-mdb.prom."},
        {dir.path() / "busy.prom", "rename to " + (dir.path() / "busy.prom").string() + ": "},
    };
    for (const auto& [path, text_start] : cases) {
        const auto written = replace_file_atomically(path, "metrics\n");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_TRUE(written.error().text.starts_with(text_start)) << written.error().text;
        EXPECT_NE(written.error().os_errno, 0);
    }
    EXPECT_EQ(directory_listing(), (std::vector<std::string>{"busy.prom", "plenko-mdb.prom"}));
}

// The daemon's set after a few cycles of every kind, through the file node_exporter reads.
TEST_F(TextfileTest, DaemonMetricsParseAsPrometheusTextWithEveryLabelPresent) {
    DaemonMetrics metrics;
    metrics.cycle_ended(CycleEnd::Committed);
    metrics.cycle_ended(CycleEnd::Committed);
    metrics.cycle_ended(CycleEnd::Denied);
    metrics.cycle_ended(CycleEnd::Released);
    for (int i = 0; i < 5; ++i) {
        metrics.cycle_ended(CycleEnd::NoCard);
    }
    metrics.cycle_failed(PlenkoError::Kind::Mdb);
    metrics.cycle_failed(PlenkoError::Kind::Api);
    metrics.backend.failed(ApiError::Kind::Unprocessable);
    metrics.backend.failed(ApiError::Kind::Transport);
    metrics.backend.failed(ApiError::Kind::Transport);
    const auto now = MetricsClock::now();
    metrics.backend.succeeded(now - 12500ms);
    metrics.link_resets = 1;
    metrics.pending_settlements = 2;

    const auto path = dir.path() / "plenko-mdb.prom";
    ASSERT_TRUE(replace_file_atomically(path, render_metrics(metrics, now)).has_value());
    const PromDocument document = parsed(dir.read_file("plenko-mdb.prom"));

    expect_per_label(document, "plenko_mdb_cycles_total", "outcome",
                     {{"Committed", 2},
                      {"Denied", 1},
                      {"Released", 1},
                      {"NoCard", 5},
                      {"SessionTimeout", 0},
                      {"Error", 2}});
    expect_per_label(document, "plenko_mdb_cycle_errors_total", "kind",
                     {{"Config", 0}, {"Api", 1}, {"Transport", 0}, {"Mdb", 1}, {"Timeout", 0}});
    expect_per_label(
        document, "plenko_mdb_backend_errors_total", "kind",
        {{"NotFound", 0}, {"Unprocessable", 1}, {"Forbidden", 0}, {"Http", 0}, {"Transport", 2}});
    EXPECT_EQ(document.value("plenko_mdb_link_resets_total"), 1);
    EXPECT_EQ(document.value("plenko_mdb_pending_settlements"), 2);
    EXPECT_EQ(document.value("plenko_mdb_backend_success_age_seconds"), 12.5);

    const std::pair<const char*, const char*> types[] = {
        {"plenko_mdb_cycles_total", "counter"},         {"plenko_mdb_cycle_errors_total", "counter"},
        {"plenko_mdb_backend_errors_total", "counter"}, {"plenko_mdb_backend_success_age_seconds", "gauge"},
        {"plenko_mdb_link_resets_total", "counter"},    {"plenko_mdb_pending_settlements", "gauge"},
        {"plenko_mdb_backend_last_success_timestamp_seconds", "gauge"},
    };
    ASSERT_EQ(document.families.size(), std::size(types));
    for (const auto& [name, type] : types) {
        const auto* family = document.family(name);
        ASSERT_NE(family, nullptr) << name;
        EXPECT_EQ(family->type, type) << name;
        EXPECT_FALSE(family->help.empty()) << name;
    }
}

TEST_F(TextfileTest, KioskMetricsParseAndOmitTheAgeBeforeTheFirstSuccess) {
    KioskMetrics metrics;
    metrics.topup_ended(TopupEnd::Succeeded);
    metrics.topup_ended(TopupEnd::Succeeded);
    metrics.topup_ended(TopupEnd::Succeeded);
    metrics.topup_ended(TopupEnd::Cancelled);
    metrics.topup_ended(TopupEnd::Unconfirmed);
    metrics.backend.failed(ApiError::Kind::Http);

    const auto path = dir.path() / "plenko-topup.prom";
    ASSERT_TRUE(replace_file_atomically(path, render_metrics(metrics, MetricsClock::now())).has_value());
    const PromDocument document = parsed(dir.read_file("plenko-topup.prom"));

    expect_per_label(document, "plenko_topup_topups_total", "state",
                     {{"succeeded", 3}, {"failed", 0}, {"unconfirmed", 1}, {"cancelled", 1}});
    expect_per_label(
        document, "plenko_topup_backend_errors_total", "kind",
        {{"NotFound", 0}, {"Unprocessable", 0}, {"Forbidden", 0}, {"Http", 1}, {"Transport", 0}});
    // Never a success yet: the family is declared, without a sample that would claim an age.
    const auto* age = document.family("plenko_topup_backend_success_age_seconds");
    ASSERT_NE(age, nullptr);
    EXPECT_EQ(age->type, "gauge");
    EXPECT_TRUE(age->samples.empty());
}

}  // namespace
}  // namespace plenko
