/*
 * Loads the shipped example configuration from the source tree through the daemon's own TOML
 * parser and pins the link type, the reader type, the money and session settings and the absence
 * of a metrics file.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko {
namespace {

// The shipped example must stay loadable: operators start from it.
TEST(ExampleConfigTest, TheDaemonLoadsTheShippedExample) {
    const auto text = read_text_file(PLENKO_SOURCE_DIR "/examples/plenko.toml");
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto config = Config::from_toml_str(*text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_TRUE(std::holds_alternative<TransportConfig::Serial>(config->transport.link));
    EXPECT_TRUE(std::holds_alternative<CardReaderKind::Serial>(config->card_reader.kind.reader));
    // The struct is compared as a whole, so changing one of these values in the example means
    // changing it here too.
    EXPECT_EQ(config->mdb, (MdbConfig{.scale_factor = 1,
                                      .decimal_places = 2,
                                      .session_timeout_secs = 30,
                                      .commit_max_retries = 3,
                                      .pending_settlements = "/var/lib/plenko/pending-settlements.sqlite3"}));
    EXPECT_EQ(config->metrics.textfile, std::nullopt);
}

}  // namespace
}  // namespace plenko
