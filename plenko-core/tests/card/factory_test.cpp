// The card reader factory: which configured kinds give a reader and how the others fail. The
// programs tell an rc522 refusal from a serial reader that cannot be opened by the error's kind,
// so the kinds are part of what is checked.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/tests/card/card_test_support.hpp"

namespace plenko {
namespace {

TEST(CardReaderFactoryTest, BuildsTheConfiguredReaderOrSaysWhyNot) {
    const struct {
        std::string name;
        CardReaderKind kind;
        std::optional<PlenkoError> error;
        // Whether polling the reader built may be tried here: it then never reports a card.
        bool polled_without_hardware = false;
    } cases[] = {
        {"mock", {CardReaderKind::Mock{}}, std::nullopt, true},
        // Nothing is started for a Proxmark3, so a client that does not exist is no obstacle yet.
        {"proxmark3",
         {CardReaderKind::Proxmark3{"/dev/plenko-no-such-port", "/nonexistent/pm3"}},
         std::nullopt},
        {"rc522",
         {CardReaderKind::Rc522{}},
         PlenkoError::config("rc522 reader configured but binary built without the 'rc522' feature")},
        {"serial without a device",
         {CardReaderKind::Serial{"/dev/plenko-no-such-reader", 9600}},
         PlenkoError::transport("serial card reader open failed: No such file or directory (os error 2)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = build_card_reader(CardReaderConfig{c.kind});
        if (c.error) {
            ASSERT_FALSE(reader);
            EXPECT_EQ(reader.error(), *c.error);
        } else {
            ASSERT_TRUE(reader) << reader.error();
            ASSERT_NE(reader->get(), nullptr);
            for (int poll = 0; c.polled_without_hardware && poll < 2; ++poll) {
                EXPECT_EQ((*reader)->read_uid(), testing::no_card());
            }
        }
    }
}

}  // namespace
}  // namespace plenko
