/*
 * Checks that a mock reader hands out its UIDs in order, one per read_uid call, and then reports
 * no card, also when it starts empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "plenko-core/src/card/mock_reader.hpp"
#include "plenko-core/tests/card/card_test_support.hpp"

namespace plenko {
namespace {

TEST(MockCardReaderTest, HandsOutItsUidsInOrderThenNothingForEver) {
    const struct {
        std::vector<Uid> uids;
        std::vector<std::optional<Uid>> expected;
    } cases[] = {
        {{"A", "B"}, {"A", "B", std::nullopt, std::nullopt}},
        {{}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        MockCardReader reader(c.uids);
        for (const auto& expected : c.expected) {
            // An empty entry becomes a successful result without a card, so an error would not
            // match.
            EXPECT_EQ(reader.read_uid(), UidResult(expected));
        }
    }
}

}  // namespace
}  // namespace plenko
