/*
 * Checks the two texts made from an amount in cents, the label with a decimal comma and euro sign
 * and the plain decimal with a point, through one table of amounts and then byte by byte.
 */
#include "plenko-topup/src/money.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace plenko {
namespace {

TEST(MoneyTest, LabelsAndDecimalTexts) {
    const struct {
        std::uint64_t cents;
        std::string label;
        std::string decimal;
    } cases[] = {
        {0, "0,00 \u20ac", "0.00"},
        {5, "0,05 \u20ac", "0.05"},
        {7, "0,07 \u20ac", "0.07"},
        {10, "0,10 \u20ac", "0.10"},
        {99, "0,99 \u20ac", "0.99"},
        {100, "1,00 \u20ac", "1.00"},
        {1000, "10,00 \u20ac", "10.00"},
        {1250, "12,50 \u20ac", "12.50"},
        {100000, "1000,00 \u20ac", "1000.00"},
        {123456789, "1234567,89 \u20ac", "1234567.89"},
        {2147483647, "21474836,47 \u20ac", "21474836.47"},
        {std::numeric_limits<std::uint64_t>::max(), "184467440737095516,15 \u20ac", "184467440737095516.15"},
    };
    // The largest amount, 18446744073709551615 cents, splits into 184467440737095516 and 15, so a
    // detour through a double or a signed integer would fail that row; 5 and 7 need the padding
    // zero.
    for (const auto& c : cases) {
        EXPECT_EQ(euro_label(c.cents), c.label) << c.cents;
        EXPECT_EQ(cents_to_decimal(c.cents), c.decimal) << c.cents;
    }
}

TEST(MoneyTest, LabelEndsInAnOrdinarySpaceAndTheEuroSign) {
    // The bytes, so a no-break space or a differently encoded sign cannot slip through.
    EXPECT_EQ(euro_label(500), std::string("5,00\x20\xe2\x82\xac"));
}

}  // namespace
}  // namespace plenko
