/*
 * Checks the command-line parser from both sides: argument lists it must turn into options, with
 * defaults for what is not given, and lists it must refuse with an exact error text.
 */
#include "tools/plenko-sim/src/options.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace plenko::sim {
namespace {

// Taking a vector lets a test pass a braced list; the views in it refer to string literals, which
// outlive the call.
std::expected<Options, std::string> parse(std::vector<std::string_view> arguments) {
    return parse_options(arguments);
}

TEST(Options, ReadsEveryOption) {
    const auto options =
        parse({"--scenario", "s.scenario", "--write-config", "/tmp/p.toml", "--run", "build/plenko-mdb",
               "--interactive", "--session-timeout", "0", "--metrics-file", "/tmp/m/plenko-mdb.prom"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->scenario_path, "s.scenario");
    EXPECT_EQ(options->config_path, "/tmp/p.toml");
    EXPECT_EQ(options->program, "build/plenko-mdb");
    EXPECT_EQ(options->typing, Typing::On);
    // Zero is the lowest accepted timeout and must not be mistaken for an absent one, which gives
    // 3.
    EXPECT_EQ(options->session_timeout_secs, 0U);
    EXPECT_EQ(options->metrics_path, "/tmp/m/plenko-mdb.prom");
    EXPECT_FALSE(options->help);

    const auto defaults = parse({"--scenario", "s.scenario"});
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->config_path, std::nullopt);
    EXPECT_EQ(defaults->program, std::nullopt);
    EXPECT_EQ(defaults->typing, Typing::Off);
    EXPECT_EQ(defaults->session_timeout_secs, 3U);
    EXPECT_EQ(defaults->metrics_path, std::nullopt);

    // Help wins over both the missing --scenario and the unknown option after it.
    const auto help = parse({"--run", "x", "--help", "--bogus"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
}

TEST(Options, RejectsWhatItCannotUse) {
    // The timeout rows sit at the edges: -1 is just below the range, 3601 just above, and 3s must
    // not be read as 3.
    const struct {
        std::vector<std::string_view> arguments;
        std::string_view error;
    } cases[] = {
        {{}, "--scenario FILE is required"},
        {{"--run", "x"}, "--scenario FILE is required"},
        {{"--scenario"}, "--scenario needs a value"},
        {{"--scenario", ""}, "--scenario needs a value"},
        {{"--scenario", "s", "--bogus"}, "unknown option --bogus"},
        {{"--scenario", "s", "extra"}, "unknown option extra"},
        {{"--scenario", "s", "--session-timeout", "-1"},
         "--session-timeout needs whole seconds from 0 to 3600"},
        {{"--scenario", "s", "--session-timeout", "3s"},
         "--session-timeout needs whole seconds from 0 to 3600"},
        {{"--scenario", "s", "--session-timeout", "3601"},
         "--session-timeout needs whole seconds from 0 to 3600"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto options = parse(arguments);
        // Reading error() from a result that holds a value is undefined, so an accepted list must
        // stop the test here.
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), error);
    }
}

}  // namespace
}  // namespace plenko::sim
