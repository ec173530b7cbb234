#include "tools/plenko-sim/src/player.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::sim {
namespace {

using namespace std::chrono_literals;

// Records what the player asks for, in order: "board <line>", "card <uid>", "finished <uid>".
class Recorder final : public PlayerActions {
public:
    void send_to_board(const std::string& line) override { events.push_back("board " + line); }
    void present_card(const Customer& customer) override { events.push_back("card " + customer.uid); }
    void customer_finished(const Customer& customer) override { events.push_back("finished " + customer.uid); }

    std::vector<std::string> events;
};

Customer customer(std::string_view words) {
    auto parsed = parse_customer(words);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(Customer{});
}

// Feeds inputs written as "B:<line the board received>", "L:<daemon log line>" or
// "T:<typed customer>".
void feed(Player& player, const std::vector<std::string_view>& inputs) {
    for (const std::string_view input : inputs) {
        const std::string_view text = input.substr(2);
        switch (input.front()) {
            case 'B': player.on_board_line(text); break;
            case 'L': player.on_program_line(text); break;
            case 'T': player.on_typed_customer(customer(text)); break;
            default: ADD_FAILURE() << "bad input " << input;
        }
    }
}

struct Ending {
    std::string ended_with;
    bool as_expected = true;
    friend bool operator==(const Ending&, const Ending&) = default;
};

struct PlayCase {
    std::string_view name;
    std::vector<std::string_view> scripted;
    ProgramLog log = ProgramLog::Visible;
    std::vector<std::string_view> inputs;
    std::vector<std::string> events;
    std::vector<Ending> endings;
    bool scripted_done = true;
};

TEST(Player, PlaysTheMachineSideAndFindsEachCustomersEnd) {
    const PlayCase cases[] = {
        {"a purchase that is dispensed",
         {"04A1 buys 12 1.50 expect Committed"},
         ProgramLog::Visible,
         {"B:C,0", "B:C,SETCONF,mdb-decimal-places=2", "B:C,SETCONF,mdb-scale-factor=1", "B:C,1",
          "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Committed"},
         {"board c,SET,OK", "board c,SET,OK", "card 04A1", "board c,STATUS,VEND,1.50,12", "board c,VEND,SUCCESS",
          "finished 04A1"},
         {{"cycle: Committed", true}}},
        {"a purchase the machine fails",
         {"04A1 buys 7 2.20 fails 3 expect Released"},
         ProgramLog::Visible,
         {"B:C,1", "B:C,START,12.50", "B:C,VEND,2.20", "B:C,STOP", "L:cycle: Released"},
         {"card 04A1", "board c,STATUS,VEND,2.20,7", "board c,ERR,VEND 3", "finished 04A1"},
         {{"cycle: Released", true}}},
        {"a denied purchase gets no machine report",
         {"04A1 buys 20 3.80 expect Denied"},
         ProgramLog::Visible,
         {"B:C,1", "B:C,START,1.00", "B:C,VEND,-1", "B:C,STOP", "L:cycle: Denied"},
         {"card 04A1", "board c,STATUS,VEND,3.80,20", "finished 04A1"},
         {{"cycle: Denied", true}}},
        {"a customer who cancels",
         {"04A1 cancels expect SessionTimeout"},
         ProgramLog::Visible,
         {"B:C,1", "B:C,START,1.00", "B:C,STOP", "L:cycle: SessionTimeout"},
         {"card 04A1", "board c,ERR,VEND 5", "finished 04A1"},
         {{"cycle: SessionTimeout", true}}},
        {"an idle cycle before the card was read is not the customer's end",
         {"0BAD expect NoCard"},
         ProgramLog::Visible,
         {"B:C,1", "L:cycle: NoCard", "B:C,1", "B:C,DISPLAY,Unbekannte Karte", "L:cycle: NoCard"},
         {"card 0BAD", "finished 0BAD"},
         {{"cycle: NoCard", true}}},
        {"the next cycle's enable may come before this cycle's log line",
         {"04A1 walks-away", "04D4 cancels"},
         ProgramLog::Visible,
         {"B:C,1", "B:C,START,5.00", "B:C,STOP", "B:C,1", "L:cycle: SessionTimeout", "B:C,START,1.00"},
         {"card 04A1", "finished 04A1", "card 04D4", "board c,ERR,VEND 5"},
         {{"cycle: SessionTimeout", true}},
         false},
        {"an error line ends the customer whose card was read",
         {"04A1 buys 12 1.50 expect Committed"},
         ProgramLog::Visible,
         {"B:C,1", "L:error: api: http 500"},
         {"card 04A1", "finished 04A1"},
         {{"error: api: http 500", false}}},
        {"an outcome other than the expected one is noted",
         {"04A1 buys 12 1.50 expect Denied"},
         ProgramLog::Visible,
         {"B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Committed"},
         {"card 04A1", "board c,STATUS,VEND,1.50,12", "board c,VEND,SUCCESS", "finished 04A1"},
         {{"cycle: Committed", false}}},
        {"without the daemon's log the board's stop ends the customer",
         {"04A1 buys 12 1.50 expect Denied", "04D4"},
         ProgramLog::Hidden,
         {"B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "B:C,1", "B:C,DISPLAY,Unbekannte Karte"},
         {"card 04A1", "board c,STATUS,VEND,1.50,12", "board c,VEND,SUCCESS", "finished 04A1", "card 04D4",
          "finished 04D4"},
         {{"", true}, {"", true}}},
        {"nobody at the machine: idle cycles do nothing",
         {},
         ProgramLog::Visible,
         {"B:C,1", "L:cycle: NoCard", "B:C,1", "L:cycle: NoCard", "B:C,START,1.00"},
         {},
         {}},
        {"a typed customer comes at once when no scripted one is left",
         {},
         ProgramLog::Visible,
         {"T:04A1 buys 12 1.50", "B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Committed"},
         {"card 04A1", "board c,STATUS,VEND,1.50,12", "board c,VEND,SUCCESS", "finished 04A1"},
         {{"cycle: Committed", true}}},
        {"a typed customer waits for the scripted ones",
         {"04A1 cancels"},
         ProgramLog::Visible,
         {"T:04D4", "B:C,1", "B:C,START,12.50", "B:C,STOP", "L:cycle: SessionTimeout"},
         {"card 04A1", "board c,ERR,VEND 5", "finished 04A1", "card 04D4"},
         {{"cycle: SessionTimeout", true}}},
    };
    for (const auto& play : cases) {
        SCOPED_TRACE(play.name);
        std::vector<Customer> scripted;
        for (const auto words : play.scripted) {
            scripted.push_back(customer(words));
        }
        std::ostringstream out;
        Transcript transcript(out, "daemon");
        Recorder recorder;
        Player player(std::move(scripted), play.log, 60s, recorder, transcript);

        feed(player, play.inputs);

        EXPECT_EQ(recorder.events, play.events);
        std::vector<Ending> endings;
        for (const auto& result : player.results()) {
            endings.push_back({result.ended_with, result.as_expected});
        }
        EXPECT_EQ(endings, play.endings);
        EXPECT_EQ(player.scripted_done(), play.scripted_done);
    }
}

TEST(Player, WaitsForTheBoardOnlyWhileACustomerIsAtTheMachine) {
    std::ostringstream out;
    Transcript transcript(out, "daemon");
    Recorder recorder;
    Player player({customer("04A1 cancels")}, ProgramLog::Visible, 60s, recorder, transcript);

    EXPECT_FALSE(player.awaiting_board_end());
    EXPECT_EQ(player.deadline(), std::nullopt);
    const auto before = Player::Clock::now();
    feed(player, {"B:C,1"});
    EXPECT_TRUE(player.awaiting_board_end());
    ASSERT_TRUE(player.deadline());
    EXPECT_GE(*player.deadline(), before + 60s);
    feed(player, {"B:C,START,1.00", "B:C,STOP"});
    EXPECT_FALSE(player.awaiting_board_end());

    player.give_up();
    ASSERT_EQ(player.results().size(), 1U);
    EXPECT_FALSE(player.results().front().as_expected);
    EXPECT_TRUE(player.scripted_done());
}

TEST(Player, LeavesIdleCyclesOutOfTheTranscript) {
    std::ostringstream out;
    Transcript transcript(out, "daemon");
    Recorder recorder;
    Player player({customer("04A1 expect SessionTimeout -- Ada walks away")}, ProgramLog::Visible, 60s, recorder,
                  transcript);
    feed(player, {"B:C,0", "B:C,SETCONF,mdb-decimal-places=2", "B:C,1", "B:C,START,5.00", "B:C,STOP",
                  "L:cycle: SessionTimeout", "B:C,1", "L:cycle: NoCard", "L:a line of its own"});

    EXPECT_EQ(out.str(),
              "\n"
              "Start-up: the daemon agrees the money format with the board\n"
              "  daemon > board   C,0\n"
              "  daemon > board   C,SETCONF,mdb-decimal-places=2\n"
              "  board > daemon   c,SET,OK\n"
              "\n"
              "Customer 1 of 1: Ada walks away\n"
              "  daemon > board   C,1\n"
              "  card reader      CARD:04A1\n"
              "  daemon > board   C,START,5.00\n"
              "  daemon > board   C,STOP\n"
              "  daemon log       cycle: SessionTimeout   (as expected)\n"
              "  daemon log       a line of its own\n");
}

}  // namespace
}  // namespace plenko::sim
