#include <gtest/gtest.h>

#include <variant>

#include "plenko-topup/src/config.hpp"

namespace plenko {
namespace {

// The shipped example carries the tables of both programs; the kiosk must load it too.
TEST(ExampleConfigTest, TheKioskLoadsTheShippedExample) {
    const auto text = read_text_file(PLENKO_SOURCE_DIR "/examples/plenko.toml");
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto config = TopupAppConfig::from_toml_str(*text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->topup.amount_steps, (std::vector<std::uint64_t>{500, 1000, 2000}));
    EXPECT_EQ(config->topup.custom_max, 20000U);
    EXPECT_TRUE(std::holds_alternative<CardReaderKind::Serial>(config->card_reader.kind.reader));
}

}  // namespace
}  // namespace plenko
