#include "tools/plenko-sim/src/player.hpp"

#include <utility>

namespace plenko::sim {

namespace {

constexpr std::string_view kEnable = "C,1";
constexpr std::string_view kDisable = "C,0";
constexpr std::string_view kIdleCycle = "cycle: NoCard";

}  // namespace

Player::Player(std::vector<Customer> scripted, ProgramLog log, std::chrono::seconds customer_limit,
               PlayerActions& actions, Transcript& transcript)
    : log_(log),
      customer_limit_(customer_limit),
      actions_(actions),
      transcript_(transcript),
      scripted_(std::make_move_iterator(scripted.begin()), std::make_move_iterator(scripted.end())),
      scripted_total_(scripted_.size()) {}

bool Player::is_board_end(std::string_view line) {
    return line == "C,STOP" || line.starts_with("C,DISPLAY,");
}

bool Player::is_cycle_end(std::string_view line) {
    return line.starts_with("cycle: ") || line.starts_with("error: ");
}

bool Player::awaiting_board_end() const {
    return visit_ && !visit_->board_end;
}

std::optional<Player::Clock::time_point> Player::deadline() const {
    if (!visit_ || visit_->number == 0) {
        return std::nullopt;
    }
    return visit_->presented + customer_limit_;
}

void Player::give_up() {
    if (!visit_) {
        return;
    }
    transcript_.note("customer " + std::to_string(visit_->number) + " did not finish within " +
                     std::to_string(customer_limit_.count()) + " s");
    results_.push_back(CustomerResult{visit_->customer, "did not finish", false});
    visit_.reset();
}

bool Player::scripted_done() const {
    return scripted_.empty() && !(visit_ && visit_->number != 0);
}

void Player::send(const std::string& line) {
    transcript_.board_sent(line);
    actions_.send_to_board(line);
}

void Player::start_visit(Customer customer, std::size_t number) {
    std::string heading = number == 0 ? std::string("Card presented from the terminal")
                                      : "Customer " + std::to_string(number) + " of " + std::to_string(scripted_total_);
    heading += ": " + (customer.description.empty() ? describe(customer) : customer.description);
    transcript_.heading(heading);
    if (number != 0) {
        // A scripted customer comes when the daemon has enabled the payment device.
        transcript_.board_received(kEnable);
    }
    transcript_.card_presented(customer.uid);
    actions_.present_card(customer);
    visit_ = Visit{std::move(customer), number, false, false, Clock::now()};
}

void Player::start_waiting_typed() {
    if (typed_waiting_.empty()) {
        return;
    }
    Customer next = std::move(typed_waiting_.front());
    typed_waiting_.pop_front();
    start_visit(std::move(next), 0);
}

void Player::on_board_line(std::string_view line) {
    if (line.starts_with("C,SETCONF,")) {
        transcript_.board_received(line);
        send("c,SET,OK");
        return;
    }
    if (line == kEnable) {
        if (visit_ && visit_->board_end) {
            enabled_after_end_ = true;
        } else if (visit_) {
            transcript_.board_received(line);
        } else if (!scripted_.empty()) {
            Customer next = std::move(scripted_.front());
            scripted_.pop_front();
            start_visit(std::move(next), scripted_total_ - scripted_.size());
        }
        // Otherwise the daemon polls the reader with nobody at the machine, twice a second;
        // those cycles are left out of the transcript.
        return;
    }
    if (!visit_) {
        if (line == kDisable) {
            transcript_.heading("Start-up: the daemon agrees the money format with the board");
        }
        transcript_.board_received(line);
        return;
    }
    transcript_.board_received(line);
    react(line);
}

void Player::react(std::string_view line) {
    const Customer& customer = visit_->customer;
    if (line.starts_with("C,START,")) {
        visit_->reacted = true;
        switch (customer.choice) {
            case Customer::Choice::None: break;
            case Customer::Choice::Cancel: send("c,ERR,VEND 5"); break;
            case Customer::Choice::Buy: send("c,STATUS,VEND," + customer.price + "," + customer.item); break;
        }
    } else if (line == "C,VEND,-1") {
        // Denied: the machine shows it and waits for the session's end.
    } else if (line.starts_with("C,VEND,")) {
        send(customer.failure_code ? "c,ERR,VEND " + std::to_string(*customer.failure_code) : "c,VEND,SUCCESS");
    }
    if (is_board_end(line)) {
        visit_->reacted = true;
        visit_->board_end = true;
        if (log_ == ProgramLog::Hidden) {
            finish({});
        }
    }
}

void Player::on_program_line(std::string_view line) {
    if (!is_cycle_end(line)) {
        transcript_.program_line(line);
        return;
    }
    if (visit_ && (visit_->board_end || line != kIdleCycle)) {
        finish(std::string(line));
        return;
    }
    if (line != kIdleCycle) {
        transcript_.program_line(line);
    }
    // An idle cycle: nobody at the machine, or the card arrived just after the reader's wait of
    // this cycle ended, so the next cycle will read it.
}

void Player::finish(std::string ended_with) {
    Visit visit = std::move(*visit_);
    visit_.reset();

    CustomerResult result{std::move(visit.customer), std::move(ended_with), true};
    if (!result.ended_with.empty()) {
        std::string remark;
        if (result.customer.expected_outcome) {
            const std::string expected = "cycle: " + *result.customer.expected_outcome;
            result.as_expected = result.ended_with == expected;
            remark = result.as_expected ? "as expected" : "EXPECTED " + *result.customer.expected_outcome;
        }
        transcript_.program_line(result.ended_with, remark);
    }
    actions_.customer_finished(result.customer);
    results_.push_back(std::move(result));

    const bool enabled = std::exchange(enabled_after_end_, false);
    if (!scripted_.empty()) {
        if (enabled) {
            Customer next = std::move(scripted_.front());
            scripted_.pop_front();
            start_visit(std::move(next), scripted_total_ - scripted_.size());
        }
        return;
    }
    start_waiting_typed();
}

void Player::on_typed_customer(Customer customer) {
    if (!scripted_done()) {
        transcript_.note("the card of " + customer.uid + " comes after the scripted customers");
        typed_waiting_.push_back(std::move(customer));
        return;
    }
    // A person at the terminal may present the next card at any time; the earlier customer's
    // business, if any, simply ends unrecorded.
    visit_.reset();
    enabled_after_end_ = false;
    start_visit(std::move(customer), 0);
}

}  // namespace plenko::sim
