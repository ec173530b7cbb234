// The flow on a real serial card reader, a pseudo-terminal standing in for its device: only a
// card shown while the kiosk waits for one counts, and the reader is back only once its device
// is open again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plenko-core/src/card/mock_reader.hpp"
#include "plenko-core/src/card/serial_reader.hpp"
#include "plenko-topup/tests/logic/flow_rig.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/terminal/card_terminal.hpp"
#include "testing/src/terminal/pluggable_card_terminal.hpp"

namespace plenko {
namespace {

using flow_fakes::ClockKind;
using flow_fakes::FlowRig;
using flow_fakes::RigOptions;
using testing::CardTerminal;
using testing::Endpoint;
using testing::must;
using testing::PluggableCardTerminal;
using testing::RecordedRequest;
using namespace std::chrono_literals;

const std::string kUid = "04A1B2C3";
const std::string kNext = "C0FFEE";

std::unique_ptr<CardReader> serial_reader(const std::string& path) {
    auto reader = SerialCardReader::open(path, 9600);
    if (!reader) {
        ADD_FAILURE() << reader.error().display();
        return std::make_unique<MockCardReader>();
    }
    return std::make_unique<SerialCardReader>(std::move(*reader));
}

// The real clock, and a result screen that gives way at once.
RigOptions on_the_real_clock() {
    RigOptions options;
    options.clock = ClockKind::Steady;
    options.config.result_screen_secs = 0;
    return options;
}

std::vector<std::string> balance_uids(const FlowRig& rig) {
    std::vector<std::string> uids;
    for (const RecordedRequest& request : rig.requests_to(Endpoint::Balance)) {
        uids.push_back(request.param("uid").value_or("?"));
    }
    return uids;
}

bool balance_asked_for(FlowRig& rig, const std::string& uid) {
    return rig.ostrum()
        .wait_for_request(
            [&uid](const RecordedRequest& r) {
                return r.endpoint == Endpoint::Balance && r.param("uid") == uid;
            },
            15s)
        .has_value();
}

// Cards held to the reader while the kiosk serves someone else are kept by the device's line
// and the reader; the next customer's card wait must not take one of them for a card shown
// now, which would greet that card's holder by name and let anyone top it up.
TEST(FlowReaderTest, OnlyACardShownWhileTheKioskWaitsForOneIsServed) {
    const struct {
        const char* name;
        std::string shown_at;  // the UI call during which the cards are shown
        int cards;
    } cases[] = {
        {"a card shown while the payment is polled", "set_screen(Waiting)", 1},
        {"a burst of cards on the amount screen", "show_balance(Ada Lovelace, 12.50)", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CardTerminal cards = must(CardTerminal::open());
        FlowRig rig(on_the_real_clock());
        rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
        rig.ostrum().add_card(kNext, "3.00", "Grace Hopper");
        std::vector<std::string> left_behind;
        for (int i = 0; i < c.cards; ++i) {
            left_behind.push_back("B" + std::to_string(1000 + i));
            rig.ostrum().add_card(left_behind.back(), "40.00", "Someone Else");
        }
        rig.on_ui([&](const std::string& entry) {
            if (entry == c.shown_at) {
                for (const std::string& uid : left_behind) {
                    EXPECT_TRUE(cards.present(uid).has_value());
                }
            }
        });
        rig.start_with_reader(serial_reader(cards.device_path()));
        ASSERT_TRUE(rig.wait_for("card read: none"));
        ASSERT_TRUE(cards.present(kUid).has_value());
        ASSERT_TRUE(rig.wait_for("wait"));
        rig.send(1000);

        // Back at the card wait, which has begun once it polled the reader.
        ASSERT_TRUE(rig.wait_for("show_idle", 2));
        ASSERT_TRUE(rig.wait_for_after("show_idle", "card read: none"));
        ASSERT_TRUE(cards.present(kNext).has_value());
        ASSERT_TRUE(balance_asked_for(rig, kNext)) << ::testing::PrintToString(balance_uids(rig));
        EXPECT_EQ(balance_uids(rig), (std::vector<std::string>{kUid, kNext}));
        EXPECT_THAT(rig.entries(), ::testing::Not(::testing::Contains(::testing::HasSubstr("card read: B"))));
    }
}

// A reader unplugged for longer than the first pause before it is opened again: while it is
// away its polls give no card without failing, and neither the status line nor the journal may
// take that for the reader being back.
TEST(FlowReaderTest, AnUnpluggedReaderIsBackOnlyOnceItsDeviceIsOpenAgain) {
    const testing::ScratchDir dir;
    auto terminal = must(PluggableCardTerminal::open(dir.file("card-reader")));
    FlowRig rig(on_the_real_clock());
    rig.ostrum().add_card(kUid, "12.50", "Ada Lovelace");
    rig.start_with_reader(serial_reader(terminal.path()));
    ASSERT_TRUE(rig.wait_for("card read: none"));
    EXPECT_THAT(rig.status_line(), ::testing::StartsWith("reader connected"));

    terminal.unplug();
    ASSERT_TRUE(rig.wait_for("card read failed"));
    // Each poll while the device is away takes as long as a read that timed out; the first
    // attempt to open it again comes 1 s after the loss, so four polls outlast it.
    ASSERT_TRUE(rig.wait_for_after("card read failed", "card read: none", 4));
    const auto back_records = [&rig] {
        std::size_t count = 0;
        for (const LogRecord& record : rig.records()) {
            count += record.field_value(fields::event) == "reader-back" ? 1 : 0;
        }
        return count;
    };
    EXPECT_THAT(rig.status_line(), ::testing::StartsWith("reader lost"));
    EXPECT_EQ(back_records(), 0U);

    ASSERT_TRUE(terminal.plug_in().has_value());
    ASSERT_TRUE(terminal.present(kUid).has_value());
    ASSERT_TRUE(balance_asked_for(rig, kUid));
    EXPECT_THAT(rig.status_line(), ::testing::StartsWith("reader connected"));
    EXPECT_EQ(back_records(), 1U);
}

}  // namespace
}  // namespace plenko
