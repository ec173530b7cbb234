// The configuration writer of the tests, the benchmarks and the simulator: what it writes must
// read back as the record it was written from, whatever the strings hold.

#include "testing/src/files/config_toml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko::testing {
namespace {

TEST(ConfigTomlTest, TheDaemonReadsBackWhatWasWritten) {
    // Holds what a TOML string must escape or carry through: a quote, a backslash, a tab, the
    // control characters 0x01 and 0x7f, and a two-byte UTF-8 letter. The literal is split after
    // \x01 because the escape would otherwise take in the "e" as a further hex digit; the space
    // after \x7f does the same for the "f".
    const std::string awkward =
        "a\"b\\c\td\x01"
        "e\x7f f\xc3\xa9";
    MdbConfig kept = default_mdb();
    kept.pending_settlements = "/var/lib/plenko/" + awkward;
    // Between them the cases cover both transports, three kinds of card reader, and a
    // pending_settlements that is set or absent. The zeros in the last one must come back as
    // zeros.
    const Config cases[] = {
        {.ostrum = {"https://127.0.0.1:4443/api", "token"},
         .transport = {TransportConfig::Tcp{"127.0.0.1:5000"}},
         .card_reader = serial_card_reader("/dev/pts/7"),
         .mdb = default_mdb(),
         .metrics = {}},
        {.ostrum = {"https://ostrum.example/" + awkward, awkward},
         .transport = {TransportConfig::Serial{"/dev/ttyAMA0", 115200}},
         .card_reader = {CardReaderKind{
             CardReaderKind::Proxmark3{"/dev/ttyACM0", awkward, "hf 14a reader", 3}}},
         .mdb = kept,
         .metrics = {"/run/" + awkward}},
        {.ostrum = {"http://h", "t"},
         .transport = {TransportConfig::Tcp{"h:1"}},
         .card_reader = {CardReaderKind{CardReaderKind::Mock{}}},
         .mdb = {.scale_factor = 100,
                 .decimal_places = 3,
                 .session_timeout_secs = 0,
                 .commit_max_retries = 0,
                 .pending_settlements = std::nullopt},
         .metrics = {}},
    };
    for (const Config& config : cases) {
        const std::string text = to_toml(config);
        const auto read = Config::from_toml_str(text);
        // Stops here on a parse error, since the next line dereferences the result.
        ASSERT_TRUE(read.has_value()) << text << read.error();
        EXPECT_EQ(*read, config) << text;
    }
}

TEST(ConfigTomlTest, TopupKeysLeftOutAreMissingFromTheTable) {
    // Comparing the whole text also pins the order of the keys and the defaults of those not set
    // here, such as custom_min = 100.
    EXPECT_EQ(to_toml(TopupToml{.custom_max = "5000", .without = {"amount_steps", "result_screen_secs"}}),
              "[topup]\ncustom_min = 100\ncustom_max = 5000\npoll_interval_secs = 1\npoll_timeout_secs = 60\n"
              "idle_timeout_secs = 60\n");
}

}  // namespace
}  // namespace plenko::testing
