#include "plenko-core/src/mdb/proto.hpp"

#include <gtest/gtest.h>

namespace plenko {
namespace {

constexpr MoneyFormat kCents{1, 2};
using K = MdbEvent::Kind;

TEST(ParseEventTest, ClassifiesEveryLineOfTheProtocol) {
    const std::pair<std::string, MdbEvent> cases[] = {
        {"c,STATUS,ENABLED", MdbEvent::of(K::StatusEnabled)},
        {"c,STATUS,IDLE", MdbEvent::of(K::StatusIdle)},
        {"c,STATUS,DISABLED", MdbEvent::of(K::StatusDisabled)},
        {"c,STATUS,INACTIVE", MdbEvent::of(K::StatusInactive)},
        {"c,STATUS,VEND,1.50,12", MdbEvent::vend_request(150, "12")},
        {"c,STATUS,VEND,1.50,12\r\n", MdbEvent::vend_request(150, "12")},
        {"  c,STATUS,VEND,1.50,12  ", MdbEvent::vend_request(150, "12")},
        {"c,STATUS,VEND,1.50,", MdbEvent::vend_request(150, "")},
        {"c,VEND,SUCCESS", MdbEvent::of(K::VendSuccess)},
        {"c,ERR,VEND 1", MdbEvent::of(K::ErrVend1)},
        {"c,ERR, VEND 3 ", MdbEvent::of(K::ErrVend3)},
        {"c,ERR,VEND 5\n", MdbEvent::of(K::ErrVend5)},
        {"c,SALE", MdbEvent::of(K::Sale)},
        {"c,SALE,1.50,12", MdbEvent::of(K::Sale)},
        {"c,SET,OK", MdbEvent::of(K::SetOk)},
        // Everything else is Unknown and carries the trimmed line.
        {"c,STATUS,VEND,abc,12", MdbEvent::unknown("c,STATUS,VEND,abc,12")},
        {"c,STATUS,VEND, 1.50,12", MdbEvent::unknown("c,STATUS,VEND, 1.50,12")},
        {"c,STATUS,VEND,1.50,12,x", MdbEvent::unknown("c,STATUS,VEND,1.50,12,x")},
        {"c,STATUS,VEND,1.50", MdbEvent::unknown("c,STATUS,VEND,1.50")},
        {"c,ERR,VEND 2", MdbEvent::unknown("c,ERR,VEND 2")},
        {"c,ERR,VEND1", MdbEvent::unknown("c,ERR,VEND1")},
        {"c,SET,OK,extra", MdbEvent::unknown("c,SET,OK,extra")},
        {"c,set,ok", MdbEvent::unknown("c,set,ok")},
        {"C,STATUS,IDLE", MdbEvent::unknown("C,STATUS,IDLE")},
        {"c, STATUS,IDLE", MdbEvent::unknown("c, STATUS,IDLE")},
        {"c", MdbEvent::unknown("c")},
        {"cc,SALE", MdbEvent::unknown("cc,SALE")},
        {"", MdbEvent::unknown("")},
        {"   \r\n", MdbEvent::unknown("")},
        {"c,,,,,,,,", MdbEvent::unknown("c,,,,,,,,")},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(parse_event(line, kCents), expected)
            << '"' << line << "\" gave " << kind_name(parse_event(line, kCents).kind);
    }
}

TEST(ParseEventTest, PriceFollowsTheMoneyFormat) {
    EXPECT_EQ(parse_event("c,STATUS,VEND,1.25,7", MoneyFormat{10, 2}), MdbEvent::vend_request(12, "7"));
    EXPECT_EQ(parse_event("c,STATUS,VEND,150.7,7", MoneyFormat{1, 0}), MdbEvent::vend_request(150, "7"));
}

TEST(CommandEncodeTest, RendersEveryCommand) {
    const std::pair<Command, std::string> cases[] = {
        {Command::enable(), "C,1"},
        {Command::disable(), "C,0"},
        {Command::start(1250), "C,START,12.50"},
        {Command::start(65535), "C,START,655.35"},
        {Command::start(70000), "C,START,655.35"},
        {Command::start(100000), "C,START,655.35"},
        {Command::approve_vend(150), "C,VEND,1.50"},
        {Command::deny_vend(), "C,VEND,-1"},
        {Command::stop(), "C,STOP"},
        {Command::display("Unbekannte Karte"), "C,DISPLAY,Unbekannte Karte"},
        {Command::display("a,b\nc"), "C,DISPLAY,a,b\nc"},
        {Command::set_conf("mdb-scale-factor", "1"), "C,SETCONF,mdb-scale-factor=1"},
        {Command::set_conf("mdb-decimal-places", "2"), "C,SETCONF,mdb-decimal-places=2"},
    };
    for (const auto& [command, line] : cases) {
        EXPECT_EQ(command.encode(kCents), line);
    }
    EXPECT_EQ(Command::approve_vend(150).encode(MoneyFormat{1, 0}), "C,VEND,150.0");
    EXPECT_EQ(Command::approve_vend(12).encode(MoneyFormat{10, 2}), "C,VEND,1.20");
}

}  // namespace
}  // namespace plenko
