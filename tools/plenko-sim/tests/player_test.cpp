/*
 * Feeds the player the lines a daemon would send or log and compares all it does in return with a
 * written script. Each test builds a Stage, whose player answers an input by calling the recorder
 * and writing the transcript; no test waits for real time, since an outage ends when an input says
 * so. The two tables check the recorded calls and how each finished customer ended, while the
 * later tests check deadlines, the outage time and the exact transcript text. The order of inputs
 * matters, because the reply to a line depends on the lines before it.
 */
#include "tools/plenko-sim/src/player.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::sim {
namespace {

using namespace std::chrono_literals;

// Records what the player asks for, in order: "board <line>", "card <uid>", "finished <uid>",
// "begin <fault>", "end <fault>" (faults as describe() tells them).
class Recorder final : public PlayerActions {
public:
    void send_to_board(const std::string& line) override { events.push_back("board " + line); }
    void present_card(const Customer& customer) override { events.push_back("card " + customer.uid); }
    void customer_finished(const Customer& customer) override {
        events.push_back("finished " + customer.uid);
    }
    void begin_fault(const ScenarioFault& fault) override { events.push_back("begin " + describe(fault)); }
    void end_fault(const ScenarioFault& fault) override { events.push_back("end " + describe(fault)); }

    // One list holds every kind of call, so comparing it also proves the order between kinds, such
    // as a fault ending before its customer is reported finished.
    std::vector<std::string> events;
};

Customer customer(std::string_view words) {
    auto parsed = parse_customer(words);
    // A bad customer text marks the test failed but the run goes on with a default Customer: a
    // fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(Customer{});
}

// Feeds inputs written as "B:<line the board received>", "L:<daemon log line>",
// "T:<typed customer>" or "E:" (the time of the fault under way is up).
void feed(Player& player, const std::vector<std::string_view>& inputs) {
    for (const std::string_view input : inputs) {
        // Drops the letter and the colon, so "B:C,1" gives "C,1" and "E:" gives an empty text. An
        // input shorter than two characters would make substr throw.
        const std::string_view text = input.substr(2);
        switch (input.front()) {
            case 'B': player.on_board_line(text); break;
            case 'L': player.on_program_line(text); break;
            case 'T': player.on_typed_customer(customer(text)); break;
            case 'E':
                // An outage may be ended only while one is under way, so an E: at the wrong point
                // in a script is reported here.
                EXPECT_TRUE(player.outage_end());
                player.end_outage();
                break;
            default: ADD_FAILURE() << "bad input " << input;
        }
    }
}

std::vector<Customer> scripted_customers(std::string_view scenario_text) {
    auto scenario = parse_scenario(scenario_text);
    EXPECT_TRUE(scenario) << scenario.error();
    // Only the customers are handed on, yet the scenario's faults still get played: they travel
    // with the customers they come before. A text that does not parse gives an empty list after
    // the failure above.
    return scenario ? std::move(scenario->customers) : std::vector<Customer>{};
}

// The player answers each SETCONF with c,SET,OK and leaves C,0 without a reply, so these three
// lines bring two events.
constexpr std::string_view kHandshake[] = {"B:C,0", "B:C,SETCONF,mdb-decimal-places=2",
                                           "B:C,SETCONF,mdb-scale-factor=1"};

// The part of a customer's result the tables compare: the log line that ended the visit, empty
// when the log is hidden, and whether it met what the customer expected.
struct Ending {
    std::string ended_with;
    bool as_expected = true;
    friend bool operator==(const Ending&, const Ending&) = default;
};

// A player of `scripted` with its transcript and a recorder of what it asks for.
struct Stage {
    // The 60 s limit is what the deadline test below measures against, so change both together.
    explicit Stage(std::vector<Customer> scripted, ProgramLog log = ProgramLog::Visible)
        : player(std::move(scripted), log, 60s, recorder, transcript) {}

    [[nodiscard]] std::vector<Ending> endings() const {
        std::vector<Ending> found;
        for (const auto& result : player.results()) {
            found.push_back({result.ended_with, result.as_expected});
        }
        return found;
    }

    // Members are built in the order they are declared. The transcript needs the stream, and the
    // player needs both the transcript and the recorder, so the player must stay last; it is then
    // also destroyed first.
    std::ostringstream out;
    Transcript transcript{out, "daemon"};
    Recorder recorder;
    Player player;
};

// Rows fill these fields by position, so a new field goes at the end with a default, or every row
// has to change.
struct PlayCase {
    std::string_view name;
    std::vector<std::string_view> scripted;
    ProgramLog log = ProgramLog::Visible;
    std::vector<std::string_view> inputs;
    std::vector<std::string> events;
    std::vector<Ending> endings;
    // Typed customers do not count here. It is false only in the row where the second scripted
    // customer is still at the machine when the inputs run out.
    bool scripted_done = true;
};

// With the log visible, a customer ends at a log line and not at C,STOP. A "cycle: NoCard" counts
// only once the board was told START or DISPLAY, which shows the card was read; before that it
// belongs to an idle cycle and the customer stays. With the log hidden, C,STOP or the DISPLAY for
// an unknown card ends the visit, and the expectation cannot be judged: the row that expects
// Denied but sees an approved vend still passes with an empty ending.
TEST(Player, PlaysTheMachineSideAndFindsEachCustomersEnd) {
    // An enable (C,1) brings the card, START the customer's choice and VEND the machine's report.
    // For "buys 12 1.50" the selection is c,STATUS,VEND,1.50,12, with the price before the item;
    // an approval then brings c,VEND,SUCCESS, or c,ERR,VEND 3 for "fails 3", while VEND,-1 brings
    // nothing. The player does not weigh price against credit: 3.80 is selected at a credit of
    // 1.00, and denying it is left to the daemon. An enable that comes before the log line is
    // kept, so the next card follows at once.
    const PlayCase cases[] = {
        {"a purchase that is dispensed",
         {"04A1 buys 12 1.50 expect Committed"},
         ProgramLog::Visible,
         {"B:C,0", "B:C,SETCONF,mdb-decimal-places=2", "B:C,SETCONF,mdb-scale-factor=1", "B:C,1",
          "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Committed"},
         {"board c,SET,OK", "board c,SET,OK", "card 04A1", "board c,STATUS,VEND,1.50,12",
          "board c,VEND,SUCCESS", "finished 04A1"},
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
         {"T:04A1 buys 12 1.50", "B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP",
          "L:cycle: Committed"},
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
        // A fresh stage for each row keeps a remembered enable, a waiting customer or old events
        // from leaking into the next one.
        Stage stage(std::move(scripted), play.log);

        feed(stage.player, play.inputs);

        // The whole lists are compared, so an extra or misplaced call fails as surely as a missing
        // one.
        EXPECT_EQ(stage.recorder.events, play.events);
        EXPECT_EQ(stage.endings(), play.endings);
        EXPECT_EQ(stage.player.scripted_done(), play.scripted_done);
    }
}

// Takes scenario text instead of customer words, because faults are written as scenario lines of
// their own, ahead of the customer they affect.
struct FaultCase {
    std::string_view name;
    std::string_view scenario;
    std::vector<std::string_view> inputs;
    std::vector<std::string> events;
    std::vector<Ending> endings;
};

// Faults differ in how long they last. A garbled line or backend trouble begins just before its
// customer's card and ends just before that customer is reported finished. A reboot or an
// unplugged reader begins ahead of the customer and lasts until E:, holding the card back. A late
// selection is a single line to the board and has no end event.
TEST(Player, PlaysEachFaultAtItsPointInTheCustomerSequence) {
    // The same bytes are expected whatever the customer buys. A hex escape in C++ takes in every
    // hex digit that follows it, so the letter after each one here must not be a digit or A to F.
    const std::string noise = "board c,ST\xffTUS,V\xfeND,1.\x81\x90";
    const std::string reboot = "the board reboots: its link drops and it refuses connections for 3 s";
    // In the last row the second late selection is queued behind the unplugged reader: it appears
    // only once the reader is back, and the card comes after it. In the unplugged row the card is
    // out after the first enable that follows E:, and the NoCard after that does not end the visit
    // because no START has come yet.
    const FaultCase cases[] = {
        {"a garbled line after the offer comes before the selection",
         "board garbles after-offer\ncustomer 04A1 buys 12 1.50",
         {"B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Committed"},
         {"begin the board garbles a line after the offer", "card 04A1", noise, "board c,STATUS,VEND,1.50,12",
          "board c,VEND,SUCCESS", "end the board garbles a line after the offer", "finished 04A1"},
         {{"cycle: Committed", true}}},
        {"a garbled line after the approval comes before the report",
         "board garbles after-approval\ncustomer 04A1 buys 12 1.50 fails 3",
         {"B:C,1", "B:C,START,12.50", "B:C,VEND,1.50", "B:C,STOP", "L:cycle: Released"},
         {"begin the board garbles a line after the approval", "card 04A1", "board c,STATUS,VEND,1.50,12",
          noise, "board c,ERR,VEND 3", "end the board garbles a line after the approval", "finished 04A1"},
         {{"cycle: Released", true}}},
        // The backend's trouble is set up before the card, and gone before the ledger is shown.
        {"backend trouble lasts for its customer's visit",
         "customer 04A1 cancels\nbackend fails 503 at commit\ncustomer 04D4 buys 12 1.50 expect "
         "Error\ncustomer 04C0",
         {"B:C,1", "B:C,START,12.50", "B:C,STOP", "L:cycle: SessionTimeout", "B:C,1", "B:C,START,12.50",
          "B:C,VEND,1.50", "B:C,STOP", "L:error: api: http 503", "B:C,1"},
         {"card 04A1", "board c,ERR,VEND 5", "finished 04A1",
          "begin the backend answers every commit with HTTP status 503", "card 04D4",
          "board c,STATUS,VEND,1.50,12", "board c,VEND,SUCCESS",
          "end the backend answers every commit with HTTP status 503", "finished 04D4", "card 04C0"},
         {{"cycle: SessionTimeout", true}, {"error: api: http 503", true}}},
        // The board goes off once the first customer has finished; the enables of the old link
        // and of cycles while it is off bring no customer, the first one after it does.
        {"a reboot keeps the next customer waiting until it is over",
         "customer 04A1 walks-away\nboard reboots for 3\ncustomer 04D4 cancels",
         {"B:C,1", "B:C,START,12.50", "B:C,STOP", "L:cycle: SessionTimeout", "B:C,1",
          "L:error: mdb: Broken pipe", "E:", kHandshake[0], kHandshake[1], kHandshake[2], "B:C,1",
          "B:C,START,1.00"},
         {"card 04A1", "finished 04A1", "begin " + reboot, "end " + reboot, "board c,SET,OK",
          "board c,SET,OK", "card 04D4", "board c,ERR,VEND 5"},
         {{"cycle: SessionTimeout", true}}},
        {"an unplugged reader before the first customer",
         "reader unplugged for 2\ncustomer 04A1",
         {"B:C,1", "L:error: transport: serial card reader read failed: end of file", "B:C,1",
          "L:cycle: NoCard", "E:", "B:C,1", "L:cycle: NoCard", "B:C,1", "B:C,START,1.00"},
         {"begin the card reader is unplugged for 2 s", "end the card reader is unplugged for 2 s",
          "card 04A1"},
         {}},
        // Sent as soon as the session before it has ended, before the next customer comes.
        {"a late selection between two customers",
         "customer 04A1 walks-away\nlate-selection 12 1.50\ncustomer 04D4 buys 9 1.10",
         {"B:C,1", "B:C,START,12.50", "B:C,STOP", "B:C,1", "L:cycle: SessionTimeout", "B:C,START,1.00"},
         {"card 04A1", "finished 04A1",
          "begin the machine reports a selection of item 12 at 1.50 after the session has ended",
          "board c,STATUS,VEND,1.50,12", "card 04D4", "board c,STATUS,VEND,1.10,9"},
         {{"cycle: SessionTimeout", true}}},
        {"faults before one customer are played in order",
         "late-selection 1 0.10\nreader unplugged for 1\nlate-selection 2 0.20\ncustomer 04A1",
         {"B:C,1", "E:", "B:C,1"},
         {"begin the machine reports a selection of item 1 at 0.10 after the session has ended",
          "board c,STATUS,VEND,0.10,1", "begin the card reader is unplugged for 1 s",
          "end the card reader is unplugged for 1 s",
          "begin the machine reports a selection of item 2 at 0.20 after the session has ended",
          "board c,STATUS,VEND,0.20,2", "card 04A1"},
         {}},
    };
    for (const auto& play : cases) {
        SCOPED_TRACE(play.name);
        Stage stage(scripted_customers(play.scenario));

        feed(stage.player, play.inputs);

        EXPECT_EQ(stage.recorder.events, play.events);
        EXPECT_EQ(stage.endings(), play.endings);
        // Holds for rows without an outage too; in the others it proves that E: cleared the end
        // time and that no second outage was started.
        EXPECT_EQ(stage.player.outage_end(), std::nullopt);
    }
}

TEST(Player, AnOutageCountsAsScriptedWorkUntilItIsOver) {
    Stage stage(scripted_customers("customer 04A1\nboard reboots for 5\ncustomer 04D4"));
    // DISPLAY shows that the card was read, so this NoCard ends the first customer, and the reboot
    // starts straight away without waiting for another enable.
    feed(stage.player, {"B:C,1", "B:C,DISPLAY,Unbekannte Karte", "L:cycle: NoCard"});

    const auto before = Player::Clock::now();
    ASSERT_TRUE(stage.player.outage_end());
    // The outage began during the feed, a little before this clock reading, so its end lies
    // slightly less than 5 s after it. Asking for 4 s leaves a second of slack for a slow run.
    EXPECT_GE(*stage.player.outage_end(), before + 4s);
    // The deadline is for a customer at the machine and stays empty during an outage, whose end is
    // told separately.
    EXPECT_EQ(stage.player.deadline(), std::nullopt);
    EXPECT_FALSE(stage.player.scripted_done());
    feed(stage.player, {"E:", "B:C,1", "B:C,DISPLAY,Unbekannte Karte", "L:cycle: NoCard"});
    EXPECT_TRUE(stage.player.scripted_done());
}

// The transcript of a bad moment: the fault's heading, what the board and the daemon said
// meanwhile, the handshake of the new link under its own heading, and line noise made readable.
TEST(Player, TellsEachFaultInTheTranscript) {
    // Both faults stand before the second customer but are told differently: the reboot gets a
    // heading of its own, the garbled line a "fault" entry under the customer. A text after "--"
    // replaces the usual wording in a heading.
    Stage stage(
        scripted_customers("customer 04A1 walks-away expect SessionTimeout\n"
                           "board reboots for 3 -- a power dip reboots the board\n"
                           "board garbles after-offer\n"
                           "customer 04D4 cancels -- Grace changes her mind"));
    // The NoCard and the second enable after it are an idle cycle while the second customer's card
    // is still unread, so the expected text shows one C,1 for that visit and no NoCard.
    feed(stage.player, {"B:C,0", "B:C,1", "B:C,START,5.00", "B:C,STOP", "L:cycle: SessionTimeout",
                        "L:error: mdb: Broken pipe", "E:", "B:C,0", "B:C,SETCONF,mdb-decimal-places=2",
                        "B:C,1", "L:cycle: NoCard", "B:C,1", "B:C,START,1.00"});

    // The doubled backslashes in the noise line mean the printed characters \xff and so on, not
    // the raw bytes the board was sent. "(as expected)" follows a log line only for the customer
    // with an expectation.
    EXPECT_EQ(stage.out.str(),
              "\n"
              "Start-up: the daemon agrees the money format with the board\n"
              "  daemon > board   C,0\n"
              "\n"
              "Customer 1 of 2: card 04A1\n"
              "  daemon > board   C,1\n"
              "  card reader      CARD:04A1\n"
              "  daemon > board   C,START,5.00\n"
              "  daemon > board   C,STOP\n"
              "  daemon log       cycle: SessionTimeout   (as expected)\n"
              "\n"
              "Fault: a power dip reboots the board\n"
              "  daemon log       error: mdb: Broken pipe\n"
              "\n"
              "Back on the link: the daemon agrees the money format with the board again\n"
              "  daemon > board   C,0\n"
              "  daemon > board   C,SETCONF,mdb-decimal-places=2\n"
              "  board > daemon   c,SET,OK\n"
              "\n"
              "Customer 2 of 2: Grace changes her mind\n"
              "  fault            the board garbles a line after the offer\n"
              "  daemon > board   C,1\n"
              "  card reader      CARD:04D4\n"
              "  daemon > board   C,START,1.00\n"
              "  board > daemon   c,ST\\xffTUS,V\\xfeND,1.\\x81\\x90\n"
              "  board > daemon   c,ERR,VEND 5\n");
}

TEST(Player, WaitsForTheBoardOnlyWhileACustomerIsAtTheMachine) {
    Stage stage({customer("04A1 cancels")});

    EXPECT_FALSE(stage.player.awaiting_board_end());
    EXPECT_EQ(stage.player.deadline(), std::nullopt);
    // Read before the card is presented, so the lower bound on the deadline holds however slowly
    // the test runs.
    const auto before = Player::Clock::now();
    feed(stage.player, {"B:C,1"});
    EXPECT_TRUE(stage.player.awaiting_board_end());
    ASSERT_TRUE(stage.player.deadline());
    EXPECT_GE(*stage.player.deadline(), before + 60s);
    // C,STOP ends the wait for the board although the visit itself is still open, as its log line
    // has not come.
    feed(stage.player, {"B:C,START,1.00", "B:C,STOP"});
    EXPECT_FALSE(stage.player.awaiting_board_end());

    // Giving up closes the open visit as not expected, even though this customer named no
    // expectation, and leaves no scripted work behind.
    stage.player.give_up();
    ASSERT_EQ(stage.player.results().size(), 1U);
    EXPECT_FALSE(stage.player.results().front().as_expected);
    EXPECT_TRUE(stage.player.scripted_done());
}

TEST(Player, LeavesIdleCyclesOutOfTheTranscript) {
    Stage stage({customer("04A1 expect SessionTimeout -- Ada walks away")});
    // Once the only customer has finished, the enable and the NoCard leave no trace, but a log
    // line of another kind is still written, under the last heading.
    feed(stage.player, {"B:C,0", "B:C,SETCONF,mdb-decimal-places=2", "B:C,1", "B:C,START,5.00", "B:C,STOP",
                        "L:cycle: SessionTimeout", "B:C,1", "L:cycle: NoCard", "L:a line of its own"});

    EXPECT_EQ(stage.out.str(),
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
