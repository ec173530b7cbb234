/*
 * Follows metric values from rendered Prometheus text through an atomic file replacement and back
 * through a parser, so that both the exact bytes and what a scraper understands are pinned. The
 * file tests share a scratch directory whose full listing is compared, which is how a forgotten
 * temporary file would show. Failures come from real obstacles in the file system, such as a
 * missing directory or a non-empty one in the target's place. Intervals and ages are worked out
 * from time points the tests hand in, so nothing has to sleep.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>

#include "plenko-core/src/ops/backend_metrics.hpp"
#include "plenko-core/src/ops/metrics_file.hpp"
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

// Text that does not parse fails the test without ending it, since a fatal assertion cannot be
// used in a function that returns a value; the empty document then makes later lookups find
// nothing. The streamed error() is evaluated only when the check fails, as an expected that holds
// a value has no error to read.
PromDocument parsed(const std::string& text) {
    auto document = testing::parse_prometheus_text(text);
    EXPECT_TRUE(document.has_value()) << document.error() << "\n" << text;
    return document.value_or(PromDocument{});
}

TEST(PrometheusTextTest, WritesFamiliesWithEscapedHelpAndLabels) {
    PrometheusText out;
    // Help escapes the backslash and the line feed; a label value escapes the double quote as
    // well. The second sample is the largest 64-bit unsigned number, which a double cannot hold,
    // so it keeps its last digit only if integers do not pass through floating point.
    out.family("demo_requests_total", PrometheusText::Type::Counter, "Requests, by path \\ and\nkind.")
        .sample(3, {{"path", "C:\\tmp"}, {"kind", "say \"hi\"\nthen go"}})
        .sample(std::uint64_t{18446744073709551615U}, {{"path", "/"}, {"kind", ""}});
    out.family("demo_ratio", PrometheusText::Type::Gauge, "A ratio.")
        .sample(0.25)
        .sample(-1.5e-7, {{"which", "small"}})
        .sample(HUGE_VAL, {{"which", "inf"}})
        .sample(std::nan(""), {{"which", "nan"}});
    // Labels come out in the order they were given, path before kind, and an empty label value is
    // still written.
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
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(document.family("demo_requests_total"), nullptr);
    EXPECT_EQ(document.family("demo_requests_total")->help, "Requests, by path \\ and\nkind.");
    EXPECT_EQ(document.value("demo_requests_total", {{"path", "C:\\tmp"}, {"kind", "say \"hi\"\nthen go"}}),
              3);
    EXPECT_EQ(document.value("demo_ratio", {{"which", "inf"}}), HUGE_VAL);
    // NaN is unequal to itself, so it needs isnan. A missing sample falls back to 0, which is not
    // NaN, and fails too.
    EXPECT_TRUE(std::isnan(document.value("demo_ratio", {{"which", "nan"}}).value_or(0)));
}

class TextfileTest : public ::testing::Test {
protected:
    // Names of the directory's entries, dot files included, so hidden temporary files are seen.
    // The iteration order is unspecified, hence the sort before comparing.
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
    // Both modes must leave the same visible result; whether data was really synced cannot be
    // observed here.
    for (const Durability durability : {Durability::Synced, Durability::Unsynced}) {
        // Under this mask a file created with 0644 would end up as 0600, so the 0644 expected
        // below holds only if the mask does not decide the mode. The mask belongs to the whole
        // process and is put back before the assertions, which may leave the test early.
        const mode_t previous = ::umask(077);  // as strict as a service's UMask= may be
        const auto first = replace_file_atomically(path, "first\n", durability);
        // The first call creates the file, this one replaces an existing file.
        const auto second = replace_file_atomically(path, "second\n", durability);
        ::umask(previous);
        ASSERT_TRUE(first.has_value()) << first.error().error.text;
        ASSERT_TRUE(second.has_value()) << second.error().error.text;

        EXPECT_EQ(dir.read_file("plenko-mdb.prom"), "second\n");
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(status.st_mode & 0777, 0644U);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"plenko-mdb.prom"});
        // Lets the next durability start without a file, so that its first write is a creation
        // again.
        std::filesystem::remove(path);
    }
}

TEST_F(TextfileTest, ReportsFailuresWithTheFileAndLeavesNothingBehind) {
    // A missing directory; and a target that cannot be replaced (a directory holding a file).
    dir.write_file("plenko-mdb.prom", "");
    std::filesystem::create_directories(dir.path() / "busy.prom" / "inside");
    // Each expected text is only a beginning: the temporary file's name goes on after the last dot
    // with a suffix that differs from run to run, and the rename message goes on with the system's
    // reason.
    const std::tuple<std::filesystem::path, TextfileStep, std::string> cases[] = {
        {dir.path() / "missing" / "plenko-mdb.prom", TextfileStep::Create,
         "create " + (dir.path() / "missing").string() + "/.plenko-mdb.prom."},
        {dir.path() / "busy.prom", TextfileStep::Rename,
         "rename to " + (dir.path() / "busy.prom").string() + ": "},
    };
    for (const auto& [path, step, text_start] : cases) {
        const auto written = replace_file_atomically(path, "metrics\n");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_EQ(written.error().step, step) << path;
        EXPECT_TRUE(written.error().error.text.starts_with(text_start)) << written.error().error.text;
        EXPECT_NE(written.error().error.os_errno, 0);
    }
    // The rename case had already created its temporary file when it failed, so this listing shows
    // that it was removed again. The unrelated file is still there.
    EXPECT_EQ(directory_listing(), (std::vector<std::string>{"busy.prom", "plenko-mdb.prom"}));
}

// The families every program writes, through the file node_exporter reads.
TEST_F(TextfileTest, ProgramAndBackendFamiliesFollowPrometheusConventions) {
    BackendMetrics backend;
    backend.failed(ApiError::Kind::Unprocessable);
    backend.failed(ApiError::Kind::Transport);
    backend.failed(ApiError::Kind::Transport);
    // The same time point serves for the success and for rendering, so the age is exactly 12.5
    // seconds however slowly the test runs.
    const auto now = MetricsClock::now();
    backend.succeeded(now - 12500ms);
    // False is an answer and renders as 0, unlike the never-set state further down, which has no
    // sample.
    backend.reachable = false;
    const auto started = WallClock::time_point(std::chrono::seconds(1'765'000'000));

    PrometheusText out;
    render_program_facts(out, {"plenko_demo", "plenko-demo", "1.2.3", started});
    render_backend_metrics(out, "plenko_demo", backend, now);
    const auto path = dir.path() / "plenko-demo.prom";
    ASSERT_TRUE(replace_file_atomically(path, out.text()).has_value());
    const PromDocument document = parsed(dir.read_file("plenko-demo.prom"));

    EXPECT_EQ(document.value("plenko_build_info", {{"program", "plenko-demo"}, {"version", "1.2.3"}}), 1);
    EXPECT_EQ(document.value("plenko_demo_start_time_seconds"), 1'765'000'000);
    // Kinds that never failed are exported as 0, so their series exist before a first failure. The
    // whole map is compared, so an additional kind would have to be added here.
    EXPECT_EQ(document.by_label("plenko_demo_backend_errors_total", "kind"),
              (std::map<std::string, double>{
                  {"NotFound", 0}, {"Unprocessable", 1}, {"Forbidden", 0}, {"Http", 0}, {"Transport", 2}}));
    EXPECT_EQ(document.value("plenko_demo_backend_success_age_seconds"), 12.5);
    EXPECT_EQ(document.value("plenko_demo_backend_reachable"), 0);
    // A timestamp keeps ageing in Prometheus when the file stops changing; an age would freeze.
    const double wall_now = unix_seconds(WallClock::now());
    const auto last_success = document.value("plenko_demo_backend_last_success_timestamp_seconds");
    ASSERT_TRUE(last_success.has_value());
    // The wall clock is read again after rendering, so the two times differ slightly; one second
    // is the allowance.
    EXPECT_NEAR(*last_success, wall_now - 12.5, 1.0);
    const std::pair<const char*, const char*> types[] = {
        {"plenko_build_info", "gauge"},
        {"plenko_demo_start_time_seconds", "gauge"},
        {"plenko_demo_backend_errors_total", "counter"},
        {"plenko_demo_backend_reachable", "gauge"},
        {"plenko_demo_backend_last_success_timestamp_seconds", "gauge"},
        {"plenko_demo_backend_success_age_seconds", "gauge"},
    };
    // An equal count together with finding each name below means that no other family was written.
    ASSERT_EQ(document.families.size(), std::size(types));
    for (const auto& [name, type] : types) {
        const auto* family = document.family(name);
        ASSERT_NE(family, nullptr) << name;
        EXPECT_EQ(family->type, type) << name;
        EXPECT_FALSE(family->help.empty()) << name;
    }
    EXPECT_TRUE(document.family("plenko_demo_backend_success_age_seconds")->help.starts_with("Deprecated"));

    // Never an answer yet: the families are declared, without a sample that would claim one.
    PrometheusText fresh;
    render_backend_metrics(fresh, "plenko_demo", BackendMetrics{}, now);
    const PromDocument before = parsed(fresh.text());
    for (const char* name :
         {"plenko_demo_backend_reachable", "plenko_demo_backend_last_success_timestamp_seconds",
          "plenko_demo_backend_success_age_seconds"}) {
        // A family without samples must still be found: a null pointer would mean that its
        // declaration is missing.
        ASSERT_NE(before.family(name), nullptr) << name;
        EXPECT_TRUE(before.family(name)->samples.empty()) << name;
    }
}

// A writer killed between creating its temporary file and renaming it leaves the file behind;
// the next start clears its own leftovers and nothing else.
TEST_F(TextfileTest, LeftoverTemporariesOfTheFileAreRemovedAtStart) {
    // A leftover is a dot, the file's own name, another dot and six characters. The third name
    // ends in only five, and the fourth belongs to another metrics file, so both must stay.
    for (const char* name : {".plenko-mdb.prom.a1B2c3", ".plenko-mdb.prom.Zz9yX8", ".plenko-mdb.prom.short",
                             ".plenko-topup.prom.a1B2c3", "plenko-mdb.prom", "other.prom"}) {
        dir.write_file(name, "# left\n");
    }
    // Constructing the object is what cleans up; no write is needed.
    const MetricsFile file(dir.path() / "plenko-mdb.prom");
    EXPECT_EQ(directory_listing(),
              (std::vector<std::string>{".plenko-mdb.prom.short", ".plenko-topup.prom.a1B2c3", "other.prom",
                                        "plenko-mdb.prom"}));
}

// Rewritten at once for what an operator watches, otherwise every kIdleRewrite; a failure
// told once per cause (step and error number), its end once.
TEST_F(TextfileTest, MetricsFileRewritesOnChangesOrAfterTheIntervalAndTellsOfFailuresOnce) {
    using News = MetricsFile::News;
    const auto start = MetricsFile::Clock::now();
    MetricsFile file(dir.path() / "plenko-mdb.prom");
    EXPECT_TRUE(file.due(MetricsChange::Routine, start));  // never written yet
    // An empty result means there is nothing to tell, and a first write that succeeds is no news.
    EXPECT_EQ(file.write("first\n", start), std::nullopt);
    // One millisecond short of the interval is not yet due, the exact interval is. A watched
    // change does not wait for it.
    EXPECT_FALSE(file.due(MetricsChange::Routine, start + MetricsFile::kIdleRewrite - 1ms));
    EXPECT_TRUE(file.due(MetricsChange::Watched, start + 1ms));
    EXPECT_TRUE(file.due(MetricsChange::Routine, start + MetricsFile::kIdleRewrite));

    // The file's place taken by a folder with something in it: rename fails with EISDIR or
    // ENOTEMPTY, each write alike.
    std::filesystem::remove(dir.path() / "plenko-mdb.prom");
    // The regular file had to go first, as a directory cannot be created in its place. The inner
    // directory keeps the outer one from being empty, which rename could otherwise replace on some
    // systems.
    std::filesystem::create_directories(dir.path() / "plenko-mdb.prom" / "inside");
    const auto failed = file.write("second\n", start + 1s);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, News::Kind::Failing);
    EXPECT_TRUE(failed->text.starts_with("rename to " + (dir.path() / "plenko-mdb.prom").string()))
        << failed->text;
    // These 48 writes fail at the same step with the same error number, so the first report stands
    // for them.
    for (int i = 2; i < 50; ++i) {
        EXPECT_EQ(file.write("again\n", start + std::chrono::seconds(i)), std::nullopt);
    }
    // The folder gone: another cause (the temporary file cannot be created), told once more.
    MetricsFile gone(dir.path() / "missing" / "plenko-mdb.prom");
    const auto missing = gone.write("x\n", start);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->text.starts_with("create " + (dir.path() / "missing").string())) << missing->text;
    EXPECT_EQ(gone.write("x\n", start + 1s), std::nullopt);
    // Creating the directory removes the cause, so the next write succeeds and reports the
    // recovery, and the one after it is silent.
    std::filesystem::create_directories(dir.path() / "missing");
    const auto back = gone.write("x\n", start + 2s);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, News::Kind::Recovered);
    EXPECT_EQ(gone.write("x\n", start + 3s), std::nullopt);
    std::filesystem::remove_all(dir.path() / "missing");
    ASSERT_TRUE(gone.write("x\n", start + 4s).has_value());  // failing again after a recovery

    std::filesystem::remove_all(dir.path() / "plenko-mdb.prom");
    // This object has been failing since its second write, untouched by what the other one went
    // through, so its first success is the recovery.
    const auto recovered = file.write("third\n", start + 60s);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->kind, News::Kind::Recovered);
    EXPECT_EQ(dir.read_file("plenko-mdb.prom"), "third\n");
}

}  // namespace
}  // namespace plenko
