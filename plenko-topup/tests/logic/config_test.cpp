/*
 * Checks how the kiosk's settings are read from TOML text: which values load, which are refused,
 * and with what message. Most tests join a file from the shared kOstrum and kReader tables and a
 * topup table, then pass it to TopupAppConfig::from_toml_str. Refusals come in two kinds. Keys
 * that are missing or of the wrong type fail while the text is mapped to structs, and are checked
 * by a part of the message; values that are readable but not acceptable fail in later validation,
 * and are checked as a complete error. The clamp test builds its structs directly and parses
 * nothing.
 */
#include "plenko-topup/src/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "testing/src/files/config_toml.hpp"

namespace plenko {
namespace {

using ::testing::HasSubstr;

const std::string kOstrum = testing::to_toml(OstrumConfig{"https://ostrum.example/api/", "kiosk-token"});
const std::string kReader = testing::to_toml(CardReaderConfig{CardReaderKind{CardReaderKind::Mock{}}});

// Joins the parts with nothing between them, so a part has to end with a newline if the next one
// starts a line. Order matters too: in TOML a key after a table header belongs to that table, so
// top-level keys go first. The views may point into temporaries such as the result of
// topup_table(), which live until the whole call expression is done.
std::string file(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) {
        text += part;
    }
    return text;
}

// The kiosk's table as the tests' files have it, with some of its values changed.
std::string topup_table(const testing::TopupToml& values = {}) {
    return testing::to_toml(values);
}

// The table with one of its seven keys left out.
std::string topup_without(std::string key) {
    return testing::to_toml(testing::TopupToml{.without = {std::move(key)}});
}

TEST(TopupConfigTest, LoadsACompleteFile) {
    const auto config = TopupAppConfig::from_toml_str(file({kOstrum, kReader, topup_table()}));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->ostrum, (OstrumConfig{"https://ostrum.example/api/", "kiosk-token"}));
    EXPECT_EQ(config->card_reader.kind, CardReaderKind{CardReaderKind::Mock{}});
    // The values by position are the amount steps, the smallest and the largest amount in cents,
    // the poll interval and the poll time-out, followed by the other two times. They are what
    // topup_table() writes when nothing is changed.
    EXPECT_EQ(config->topup, (TopupConfig{{500, 1000, 2000}, 100, 20000, 1, 60, 60, 5}));
    EXPECT_EQ(config->metrics, MetricsConfig{});
}

// A wrong type is an error even though the table and its key may be left out: a number for
// textfile and a string in place of the table are both refused. The string has to go into head,
// since after a table header it would be a key of that table.
TEST(TopupConfigTest, MetricsTableIsOptionalAndSoIsItsFile) {
    const struct {
        std::string head;  // top-level keys, before the first table
        std::string tail;  // tables after the kiosk's own
        std::optional<std::string> textfile;
        std::string error;  // empty: the file loads
    } cases[] = {
        {"", "[metrics]\ntextfile = \"/run/prometheus/plenko-topup.prom\"\n",
         "/run/prometheus/plenko-topup.prom", ""},
        {"", "[metrics]\n", std::nullopt, ""},
        {"", "[metrics]\ntextfile = 7\n", std::nullopt, "expected a string for `textfile`"},
        {"metrics = \"on\"\n", "", std::nullopt, "expected table `metrics`"},
    };
    for (const auto& c : cases) {
        const std::string text = file({c.head, kOstrum, kReader, topup_table(), c.tail});
        const auto config = TopupAppConfig::from_toml_str(text);
        if (c.error.empty()) {
            ASSERT_TRUE(config.has_value()) << text << config.error();
            EXPECT_EQ(config->metrics, MetricsConfig{c.textfile}) << text;
        } else {
            ASSERT_FALSE(config.has_value()) << text;
            EXPECT_THAT(config.error().text(), HasSubstr(c.error)) << text;
        }
    }
}

// The limits are inclusive: tiles of 100 and 20000 load with bounds of 100 and 20000, and the
// smallest and largest amount may both be 1000. An empty tile list is accepted, and three of the
// times may be 0, but the poll interval may not. The last row uses the largest amount allowed,
// 2147483647 cents, and the largest signed 64-bit integer as a time-out.
TEST(TopupConfigTest, AcceptedEdgeValues) {
    const struct {
        testing::TopupToml values;
        TopupConfig expected;
    } cases[] = {
        {{.amount_steps = "[1000]", .custom_min = "1000", .custom_max = "1000"},
         {{1000}, 1000, 1000, 1, 60, 60, 5}},
        {{.amount_steps = "[100, 20000]"}, {{100, 20000}, 100, 20000, 1, 60, 60, 5}},
        {{.amount_steps = "[]"}, {{}, 100, 20000, 1, 60, 60, 5}},
        {{.amount_steps = "[1]",
          .custom_min = "1",
          .poll_timeout_secs = "0",
          .idle_timeout_secs = "0",
          .result_screen_secs = "0"},
         {{1}, 1, 20000, 1, 0, 0, 0}},
        {{.amount_steps = "[2147483647]",
          .custom_max = "2147483647",
          .poll_timeout_secs = "9223372036854775807"},
         {{2147483647}, 100, 2147483647, 1, 9223372036854775807U, 60, 5}},
    };
    for (const auto& c : cases) {
        const std::string text = file({kOstrum, kReader, topup_table(c.values)});
        const auto config = TopupAppConfig::from_toml_str(text);
        ASSERT_TRUE(config.has_value()) << text << config.error();
        EXPECT_EQ(config->topup, c.expected) << text;
    }
}

// Only the first problem is reported, so the rows with several faults fix the order of the checks:
// inverted bounds, a smallest amount of 0, a poll interval of 0, each tile against the bounds, and
// last the upper limit for the largest amount. A tile of 50 with a largest amount of 2147483648
// therefore reports the tile. Among the tiles the first bad one in list order is named: 99 in
// [100, 99, 30000], but 30000 in [100, 30000, 99].
TEST(TopupConfigTest, ValidationMessagesInTheirOrder) {
    const struct {
        testing::TopupToml values;
        std::string message;
    } cases[] = {
        {{.custom_min = "500", .custom_max = "100"},
         "topup.custom_min (500) must not exceed topup.custom_max (100)"},
        // Inverted bounds are reported before everything else that is wrong.
        {{.amount_steps = "[5]", .custom_min = "500", .custom_max = "100", .poll_interval_secs = "0"},
         "topup.custom_min (500) must not exceed topup.custom_max (100)"},
        // A top-up of nothing: neither the smallest amount nor a tile may be zero.
        {{.amount_steps = "[]", .custom_min = "0"}, "topup.custom_min must be at least 1"},
        {{.amount_steps = "[0, 500]", .custom_min = "0", .custom_max = "0"},
         "topup.custom_min must be at least 1"},
        {{.amount_steps = "[0, 500]", .custom_min = "0", .poll_interval_secs = "0"},
         "topup.custom_min must be at least 1"},
        {{.amount_steps = "[500, 0]", .custom_min = "1"}, "topup.amount_steps entry 0 is outside [1, 20000]"},
        {{.poll_interval_secs = "0"}, "topup.poll_interval_secs must be at least 1"},
        {{.amount_steps = "[100, 99, 30000]", .poll_interval_secs = "0"},
         "topup.poll_interval_secs must be at least 1"},
        {{.amount_steps = "[100, 99, 30000]"}, "topup.amount_steps entry 99 is outside [100, 20000]"},
        {{.amount_steps = "[100, 30000, 99]"}, "topup.amount_steps entry 30000 is outside [100, 20000]"},
        {{.amount_steps = "[3000000000]", .custom_max = "3000000000"},
         "topup.custom_max (3000000000) must not exceed 2147483647 cents"},
        {{.amount_steps = "[50]", .custom_max = "2147483648"},
         "topup.amount_steps entry 50 is outside [100, 2147483648]"},
        {{.amount_steps = "[]", .custom_min = "9223372036854775807", .custom_max = "9223372036854775807"},
         "topup.custom_max (9223372036854775807) must not exceed 2147483647 cents"},
    };
    for (const auto& c : cases) {
        const std::string text = file({kOstrum, kReader, topup_table(c.values)});
        const auto config = TopupAppConfig::from_toml_str(text);
        ASSERT_FALSE(config.has_value()) << text;
        // Compares the complete error, so any change to the wording of a message has to be made in
        // its row as well.
        EXPECT_EQ(config.error(), PlenkoError::config(c.message)) << text;
    }
}

TEST(TopupConfigTest, MappingFailuresNameTheProblem) {
    const struct {
        std::string text;
        std::string needle;
    } cases[] = {
        {file({kReader, topup_table()}), "missing field `ostrum`"},
        {file({kOstrum, topup_table()}), "missing field `card_reader`"},
        {file({kOstrum, kReader}), "missing field `topup`"},
        {file({kOstrum, kReader, topup_without("amount_steps")}), "missing field `amount_steps`"},
        {file({kOstrum, kReader, topup_without("custom_min")}), "missing field `custom_min`"},
        {file({kOstrum, kReader, topup_without("custom_max")}), "missing field `custom_max`"},
        {file({kOstrum, kReader, topup_without("poll_interval_secs")}), "missing field `poll_interval_secs`"},
        {file({kOstrum, kReader, topup_without("poll_timeout_secs")}), "missing field `poll_timeout_secs`"},
        {file({kOstrum, kReader, topup_without("idle_timeout_secs")}), "missing field `idle_timeout_secs`"},
        {file({kOstrum, kReader, topup_without("result_screen_secs")}), "missing field `result_screen_secs`"},
        // Integer errors name the key and the range the later checks accept.
        {file({kOstrum, kReader, topup_table({.amount_steps = "[500, -1]"})}),
         "invalid value: integer `-1` in `amount_steps`, expected an integer from 1 to 2147483647"},
        {file({kOstrum, kReader, topup_table({.custom_max = "-1"})}),
         "invalid value: integer `-1` for `custom_max`, expected an integer from 1 to 2147483647"},
        {file({kOstrum, kReader, topup_table({.poll_interval_secs = "-1"})}),
         "invalid value: integer `-1` for `poll_interval_secs`, expected an integer from 1 to "
         "18446744073709551615"},
        {file({kOstrum, kReader, topup_table({.result_screen_secs = "-8"})}),
         "invalid value: integer `-8` for `result_screen_secs`, expected an integer from 0 to "
         "18446744073709551615"},
        {file({kOstrum, kReader, topup_table({.idle_timeout_secs = "1.5"})}),
         "invalid type: floating point `1.5` for `idle_timeout_secs`, expected an unsigned integer"},
        {file({kOstrum, kReader, topup_table({.custom_min = "\"100\""})}),
         "invalid type: string \"100\" for `custom_min`"},
        {file({kOstrum, kReader, topup_table({.amount_steps = "500"})}),
         "invalid type: integer `500` for `amount_steps`, expected an array of unsigned integers"},
        {file({kOstrum, "[card_reader]\nkind = \"nfc\"\n", topup_table()}),
         "unknown variant `nfc`, expected `mock`, `rc522`, `serial`, or `proxmark3`"},
        {file({kOstrum, kReader, "[topup\n"}), "line 6, column 7"},
    };
    for (const auto& c : cases) {
        const auto config = TopupAppConfig::from_toml_str(c.text);
        ASSERT_FALSE(config.has_value()) << c.text;
        EXPECT_EQ(config.error().kind(), PlenkoError::Kind::Config);
        EXPECT_THAT(config.error().text(), HasSubstr(c.needle)) << c.text;
    }
}

// With bounds of 100 and 5000, 99 is raised to 100, 2500 stays and 9999 drops to 5000. Equal
// bounds give that one amount for every input, even the largest 64-bit value. The last row has a
// smallest amount of 0, which a loaded file cannot have; clamp itself does not refuse it and
// returns 0.
TEST(TopupConfigTest, ClampBoundsTheChosenAmount) {
    const struct {
        std::uint64_t min;
        std::uint64_t max;
        std::uint64_t amount;
        std::uint64_t expected;
    } cases[] = {
        {100, 5000, 0, 100},     {100, 5000, 99, 100},     {100, 5000, 100, 100},
        {100, 5000, 2500, 2500}, {100, 5000, 5000, 5000},  {100, 5000, 9999, 5000},
        {1000, 1000, 0, 1000},   {1000, 1000, 1000, 1000}, {1000, 1000, 18446744073709551615U, 1000},
        {0, 5000, 0, 0},
    };
    for (const auto& c : cases) {
        const TopupConfig config{{}, c.min, c.max, 1, 0, 0, 0};
        EXPECT_EQ(config.clamp(c.amount), c.expected) << c.min << ".." << c.max << " " << c.amount;
    }
}

}  // namespace
}  // namespace plenko
