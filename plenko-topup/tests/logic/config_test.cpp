#include "plenko-topup/src/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace plenko {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kOstrum = R"(
[ostrum]
base_url = "https://ostrum.example/api/"
device_token = "kiosk-token"
)";
constexpr std::string_view kReader = R"(
[card_reader]
kind = "mock"
)";
constexpr std::string_view kTopup = R"(
[topup]
amount_steps = [500, 1000, 2000]
custom_min = 100
custom_max = 5000
poll_interval_secs = 2
poll_timeout_secs = 120
idle_timeout_secs = 30
result_screen_secs = 8
)";

std::string file(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) {
        text += part;
    }
    return text;
}

struct TopupValues {
    std::string steps = "[500, 1000, 2000]";
    std::string min = "100";
    std::string max = "5000";
    std::string interval = "2";
    std::string timeout = "120";
    std::string idle = "30";
    std::string result = "8";
};

std::string topup_table(const TopupValues& v) {
    return "[topup]\namount_steps = " + v.steps + "\ncustom_min = " + v.min + "\ncustom_max = " + v.max +
           "\npoll_interval_secs = " + v.interval + "\npoll_timeout_secs = " + v.timeout +
           "\nidle_timeout_secs = " + v.idle + "\nresult_screen_secs = " + v.result + "\n";
}

// The table with one of its seven keys left out.
std::string topup_without(std::string_view key) {
    std::string table = topup_table({});
    const std::size_t start = table.find("\n" + std::string(key) + " = ");
    const std::size_t end = table.find('\n', start + 1);
    return table.erase(start, end - start);
}

TEST(TopupConfigTest, LoadsACompleteFile) {
    const auto config = TopupAppConfig::from_toml_str(file({kOstrum, kReader, kTopup}));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->ostrum, (OstrumConfig{"https://ostrum.example/api/", "kiosk-token"}));
    EXPECT_EQ(config->card_reader.kind, CardReaderKind{CardReaderKind::Mock{}});
    EXPECT_EQ(config->topup, (TopupConfig{{500, 1000, 2000}, 100, 5000, 2, 120, 30, 8}));
    EXPECT_EQ(config->metrics, MetricsConfig{});
}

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
        const std::string text = file({c.head, kOstrum, kReader, kTopup, c.tail});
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

TEST(TopupConfigTest, AcceptedEdgeValues) {
    const struct {
        TopupValues values;
        TopupConfig expected;
    } cases[] = {
        {{.steps = "[1000]", .min = "1000", .max = "1000"}, {{1000}, 1000, 1000, 2, 120, 30, 8}},
        {{.steps = "[100, 5000]"}, {{100, 5000}, 100, 5000, 2, 120, 30, 8}},
        {{.steps = "[]"}, {{}, 100, 5000, 2, 120, 30, 8}},
        {{.steps = "[1]", .min = "1", .interval = "1", .timeout = "0", .idle = "0", .result = "0"},
         {{1}, 1, 5000, 1, 0, 0, 0}},
        {{.steps = "[2147483647]", .max = "2147483647", .timeout = "9223372036854775807"},
         {{2147483647}, 100, 2147483647, 2, 9223372036854775807U, 30, 8}},
    };
    for (const auto& c : cases) {
        const std::string text = file({kOstrum, kReader, topup_table(c.values)});
        const auto config = TopupAppConfig::from_toml_str(text);
        ASSERT_TRUE(config.has_value()) << text << config.error();
        EXPECT_EQ(config->topup, c.expected) << text;
    }
}

TEST(TopupConfigTest, ValidationMessagesInTheirOrder) {
    const struct {
        TopupValues values;
        std::string message;
    } cases[] = {
        {{.min = "500", .max = "100"}, "topup.custom_min (500) must not exceed topup.custom_max (100)"},
        // Inverted bounds are reported before everything else that is wrong.
        {{.steps = "[5]", .min = "500", .max = "100", .interval = "0"},
         "topup.custom_min (500) must not exceed topup.custom_max (100)"},
        // A top-up of nothing: neither the smallest amount nor a tile may be zero.
        {{.steps = "[]", .min = "0"}, "topup.custom_min must be at least 1"},
        {{.steps = "[0, 500]", .min = "0", .max = "0"}, "topup.custom_min must be at least 1"},
        {{.steps = "[0, 500]", .min = "0", .interval = "0"}, "topup.custom_min must be at least 1"},
        {{.steps = "[500, 0]", .min = "1"}, "topup.amount_steps entry 0 is outside [1, 5000]"},
        {{.interval = "0"}, "topup.poll_interval_secs must be at least 1"},
        {{.steps = "[100, 99, 6000]", .interval = "0"}, "topup.poll_interval_secs must be at least 1"},
        {{.steps = "[100, 99, 6000]"}, "topup.amount_steps entry 99 is outside [100, 5000]"},
        {{.steps = "[100, 6000, 99]"}, "topup.amount_steps entry 6000 is outside [100, 5000]"},
        {{.steps = "[3000000000]", .max = "3000000000"},
         "topup.custom_max (3000000000) must not exceed 2147483647 cents"},
        {{.steps = "[50]", .max = "2147483648"}, "topup.amount_steps entry 50 is outside [100, 2147483648]"},
        {{.steps = "[]", .min = "9223372036854775807", .max = "9223372036854775807"},
         "topup.custom_max (9223372036854775807) must not exceed 2147483647 cents"},
    };
    for (const auto& c : cases) {
        const std::string text = file({kOstrum, kReader, topup_table(c.values)});
        const auto config = TopupAppConfig::from_toml_str(text);
        ASSERT_FALSE(config.has_value()) << text;
        EXPECT_EQ(config.error(), PlenkoError::config(c.message)) << text;
    }
}

TEST(TopupConfigTest, MappingFailuresNameTheProblem) {
    const struct {
        std::string text;
        std::string needle;
    } cases[] = {
        {file({kReader, kTopup}), "missing field `ostrum`"},
        {file({kOstrum, kTopup}), "missing field `card_reader`"},
        {file({kOstrum, kReader}), "missing field `topup`"},
        {file({kOstrum, kReader, topup_without("amount_steps")}), "missing field `amount_steps`"},
        {file({kOstrum, kReader, topup_without("custom_min")}), "missing field `custom_min`"},
        {file({kOstrum, kReader, topup_without("custom_max")}), "missing field `custom_max`"},
        {file({kOstrum, kReader, topup_without("poll_interval_secs")}), "missing field `poll_interval_secs`"},
        {file({kOstrum, kReader, topup_without("poll_timeout_secs")}), "missing field `poll_timeout_secs`"},
        {file({kOstrum, kReader, topup_without("idle_timeout_secs")}), "missing field `idle_timeout_secs`"},
        {file({kOstrum, kReader, topup_without("result_screen_secs")}), "missing field `result_screen_secs`"},
        // Integer errors name the key and the range the later checks accept.
        {file({kOstrum, kReader, topup_table({.steps = "[500, -1]"})}),
         "invalid value: integer `-1` in `amount_steps`, expected an integer from 1 to 2147483647"},
        {file({kOstrum, kReader, topup_table({.max = "-1"})}),
         "invalid value: integer `-1` for `custom_max`, expected an integer from 1 to 2147483647"},
        {file({kOstrum, kReader, topup_table({.interval = "-1"})}),
         "invalid value: integer `-1` for `poll_interval_secs`, expected an integer from 1 to "
         "18446744073709551615"},
        {file({kOstrum, kReader, topup_table({.result = "-8"})}),
         "invalid value: integer `-8` for `result_screen_secs`, expected an integer from 0 to "
         "18446744073709551615"},
        {file({kOstrum, kReader, topup_table({.idle = "1.5"})}),
         "invalid type: floating point `1.5` for `idle_timeout_secs`, expected an unsigned integer"},
        {file({kOstrum, kReader, topup_table({.min = "\"100\""})}),
         "invalid type: string \"100\" for `custom_min`"},
        {file({kOstrum, kReader, topup_table({.steps = "500"})}),
         "invalid type: integer `500` for `amount_steps`, expected an array of unsigned integers"},
        {file({kOstrum, "[card_reader]\nkind = \"nfc\"\n", kTopup}),
         "unknown variant `nfc`, expected `mock`, `rc522`, `serial`, or `proxmark3`"},
        {file({kOstrum, kReader, "[topup\n"}), "line 8, column 7"},
    };
    for (const auto& c : cases) {
        const auto config = TopupAppConfig::from_toml_str(c.text);
        ASSERT_FALSE(config.has_value()) << c.text;
        EXPECT_EQ(config.error().kind(), PlenkoError::Kind::Config);
        EXPECT_THAT(config.error().text(), HasSubstr(c.needle)) << c.text;
    }
}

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
