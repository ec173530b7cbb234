#pragma once

// The customers at the vending machine. The player plays the machine's side of the board
// link: it confirms the money format, presents each scripted customer's card when the daemon
// enables the payment device, chooses a product once the balance is offered and reports the
// vend as the scenario says. It decides when a customer has finished (from the board's lines
// and, when the daemon's log is visible, its cycle line), checks the outcome the scenario
// expects, and writes the board and log lines of each customer into the transcript.
//
// It also plays the faults the scenario lists before each customer: those that happen before
// the customer comes (a reboot of the board, an unplugged reader, a late selection) as soon as
// the previous customer has finished, and those that happen during the customer's visit (a
// garbled board line, trouble at the backend) while the customer is at the machine. A fault
// that lasts a while keeps the next customer waiting until it is over.
//
// The player only reacts to the lines it is given, in the order it is given them; it owns no
// thread and no I/O of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/plenko-sim/src/scenario.hpp"
#include "tools/plenko-sim/src/transcript.hpp"

namespace plenko::sim {

// What the player needs done outside itself.
class PlayerActions {
public:
    virtual ~PlayerActions() = default;
    virtual void send_to_board(const std::string& line) = 0;
    virtual void present_card(const Customer& customer) = 0;
    // The customer has finished; the ledger may be shown.
    virtual void customer_finished(const Customer& customer) = 0;
    // A fault begins. The player sends the board's own lines (garbled or late ones) itself;
    // the rest is up to the parts around it: the board's power, the reader, the backend.
    virtual void begin_fault(const ScenarioFault& fault) = 0;
    // A fault that lasts a while is over, or the customer a visit's fault applied to has
    // finished.
    virtual void end_fault(const ScenarioFault& fault) = 0;
};

// Whether the log of the program that drives the board reaches the simulator.
enum class ProgramLog : std::uint8_t { Visible, Hidden };

struct CustomerResult {
    Customer customer;
    std::string ended_with;  // the daemon's cycle or error line; empty when it is not visible
    bool as_expected = true;
};

class Player {
public:
    using Clock = std::chrono::steady_clock;

    Player(std::vector<Customer> scripted, ProgramLog log, std::chrono::seconds customer_limit,
           PlayerActions& actions, Transcript& transcript);

    // A line the board received from the daemon.
    void on_board_line(std::string_view line);
    // A line of the daemon's log.
    void on_program_line(std::string_view line);
    // A customer typed at the terminal: presented at once, or after the scripted customers.
    void on_typed_customer(Customer customer);

    // A line that ends a customer's business on the board: the session's stop, or the notice of
    // an unknown card (after which no stop follows).
    [[nodiscard]] static bool is_board_end(std::string_view line);
    // A daemon log line that ends a cycle.
    [[nodiscard]] static bool is_cycle_end(std::string_view line);

    // A customer is at the machine and the board has not yet seen the end of that customer's
    // session. A cycle line arriving now may have overtaken the board's last lines.
    [[nodiscard]] bool awaiting_board_end() const;

    // When the scripted customer at the machine must have finished.
    [[nodiscard]] std::optional<Clock::time_point> deadline() const;
    // Gives up on the scripted customer at the machine after its deadline.
    void give_up();

    // When the fault that keeps the next customer waiting is over.
    [[nodiscard]] std::optional<Clock::time_point> outage_end() const;
    // Ends that fault, as its time is up; the next customer comes when the daemon next enables
    // the payment device.
    void end_outage();

    [[nodiscard]] bool scripted_done() const;
    [[nodiscard]] std::size_t scripted_total() const noexcept { return scripted_total_; }
    [[nodiscard]] const std::vector<CustomerResult>& results() const noexcept { return results_; }

private:
    struct Visit {
        Customer customer;
        std::size_t number = 0;  // 1-based among the scripted customers; 0 when typed
        bool reacted = false;    // the daemon offered a balance or showed the unknown-card notice
        bool board_end = false;
        Clock::time_point presented;
    };

    struct Outage {
        ScenarioFault fault;
        Clock::time_point ends;
    };

    // The machine is free: plays the faults listed before the next scripted customer that come
    // before the visit, then lets that customer come at once when `enabled` (the daemon has
    // enabled the payment device), else at the next enable.
    void next_customer(bool enabled);
    void start_next_scripted();
    void start_visit(Customer customer, std::size_t number);
    void start_waiting_typed();
    void finish(std::string ended_with);
    void end_visit_faults(const Customer& customer);
    void react(std::string_view line);
    void garble_at(GarblePoint point);
    void send(const std::string& line);

    ProgramLog log_;
    std::chrono::seconds customer_limit_;
    PlayerActions& actions_;
    Transcript& transcript_;

    std::deque<Customer> scripted_;
    std::size_t scripted_total_ = 0;
    // How many faults of the next scripted customer have been played.
    std::size_t faults_played_ = 0;
    std::optional<Outage> outage_;
    // The daemon agreed the money format before: a new handshake means it linked up again.
    bool linked_ = false;
    std::deque<Customer> typed_waiting_;
    std::optional<Visit> visit_;
    // The daemon enabled the payment device again after the visiting customer's session ended:
    // its next cycle has begun and waits for a card.
    bool enabled_after_end_ = false;
    std::vector<CustomerResult> results_;
};

}  // namespace plenko::sim
