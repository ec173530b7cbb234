/*
 * Checks the conversion between decimal price texts and whole machine units in both directions.
 * The value of an amount is units times scale, divided by ten to the power of places, which is why
 * the tables vary all three. The tests cover accepted texts, rejected texts, formatting, and a
 * round trip that loses precision.
 */
#include "plenko-core/src/money.hpp"

#include <gtest/gtest.h>

namespace plenko {
namespace {

// The table of rejected texts sets units to 0 and does not read it.
struct ToUnitsCase {
    std::string text;
    std::uint32_t scale;
    std::uint32_t places;
    std::uint64_t units;
};

TEST(DecimalToMachineUnitsTest, WorkedValuesAndAcceptedForms) {
    // "1.25" with scale 10 is 125 hundredths, and 125 / 10 gives 12 with the remainder dropped.
    // Digits past the places are cut, not rounded, and what follows is not checked: "1.50x"
    // passes, but "1.5x" fails below because its x falls within the two places.
    const ToUnitsCase cases[] = {
        {"1.50", 1, 2, 150},
        {"1.5", 1, 2, 150},
        {"1.509", 1, 2, 150},
        {"2", 1, 2, 200},
        {"1.25", 10, 2, 12},
        {"0.05", 5, 2, 1},
        {"150", 1, 0, 150},
        {"150.7", 1, 0, 150},
        {"+1.50", 1, 2, 150},
        {"1.+5", 1, 2, 105},
        {"1.50x", 1, 2, 150},
        {"5.", 1, 2, 500},
        {"0.035", 5, 3, 7},
        {"18446744073709551615", 1, 0, 18446744073709551615ULL},
        {"184467440737095516.15", 1, 2, 18446744073709551615ULL},
        {"1.50\xe2\x82\xac", 1, 2, 150},
        {"12.50", 100, 2, 12},
    };
    for (const auto& c : cases) {
        const auto units = decimal_to_machine_units(c.text, c.scale, c.places);
        ASSERT_TRUE(units.has_value()) << c.text << ": " << units.error();
        EXPECT_EQ(*units, c.units) << c.text;
    }
}

TEST(DecimalToMachineUnitsTest, BadAmountsCarryTheWholeInputText) {
    // In the last case 18446744073709551600 + 16 is one more than 64 bits can hold.
    const ToUnitsCase cases[] = {
        {"", 1, 2, 0},
        {".", 1, 2, 0},
        {".5", 1, 2, 0},
        {"+", 1, 2, 0},
        {"-", 1, 2, 0},
        {"-1.00", 1, 2, 0},
        {" 1.00", 1, 2, 0},
        {"1,50", 1, 2, 0},
        {"1.5x", 1, 2, 0},
        {"++1", 1, 2, 0},
        {"1.5\xe2\x82\xac", 1, 2, 0},
        {"18446744073709551615", 1, 2, 0},   // the product overflows
        {"18446744073709551616", 1, 0, 0},   // the integer part overflows
        {"184467440737095516.16", 1, 2, 0},  // the sum overflows
    };
    for (const auto& c : cases) {
        const auto units = decimal_to_machine_units(c.text, c.scale, c.places);
        ASSERT_FALSE(units.has_value()) << c.text;
        EXPECT_EQ(units.error(), PlenkoError::config("bad amount: " + c.text));
    }
    EXPECT_EQ(decimal_to_machine_units("1,50", 1, 2).error().display(), "config error: bad amount: 1,50");
}

TEST(MachineUnitsToDecimalTest, WorkedValues) {
    // 12 units at scale 10 are 120 hundredths, so "1.20". With no places a ".0" is still written.
    const struct {
        std::uint64_t units;
        std::uint32_t scale;
        std::uint32_t places;
        std::string text;
    } cases[] = {
        {150, 1, 2, "1.50"}, {12, 10, 2, "1.20"},     {5, 1, 2, "0.05"},
        {7, 5, 3, "0.035"},  {150, 1, 0, "150.0"},    {0, 1, 2, "0.00"},
        {0, 1, 0, "0.0"},    {65535, 1, 2, "655.35"}, {3, 1, 1, "0.3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machine_units_to_decimal(c.units, c.scale, c.places), c.text) << c.units;
    }
}

TEST(MoneyRoundTripTest, PriceOffTheScaleComesBackLoweredToAMultiple) {
    const auto units = decimal_to_machine_units("1.25", 10, 2);
    ASSERT_TRUE(units.has_value());
    EXPECT_EQ(machine_units_to_decimal(*units, 10, 2), "1.20");
}

}  // namespace
}  // namespace plenko
