#include "tools/plenko-sim/src/player.hpp"

#include <utility>
#include <variant>

namespace plenko::sim {

namespace {

constexpr std::string_view kEnable = "C,1";
constexpr std::string_view kDisable = "C,0";
constexpr std::string_view kIdleCycle = "cycle: NoCard";
// A line as a noisy link delivers it: bytes lost and others turned into ones that are not even
// UTF-8, so that no reading of it can mistake it for a line of the protocol.
constexpr std::string_view kLineNoise = "c,ST\xffTUS,V\xfeND,1.\x81\x90";

std::string told(const ScenarioFault& fault) {
    return fault.narrative.empty() ? describe(fault) : fault.narrative;
}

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
    end_visit_faults(visit_->customer);
    results_.push_back(CustomerResult{visit_->customer, "did not finish", false});
    visit_.reset();
}

std::optional<Player::Clock::time_point> Player::outage_end() const {
    if (!outage_) {
        return std::nullopt;
    }
    return outage_->ends;
}

void Player::end_outage() {
    if (!outage_) {
        return;
    }
    const ScenarioFault fault = std::move(outage_->fault);
    outage_.reset();
    actions_.end_fault(fault);
    next_customer(false);
}

bool Player::scripted_done() const {
    return scripted_.empty() && !(visit_ && visit_->number != 0);
}

void Player::send(const std::string& line) {
    transcript_.board_sent(line);
    actions_.send_to_board(line);
}

void Player::next_customer(bool enabled) {
    while (!scripted_.empty() && faults_played_ < scripted_.front().faults.size()) {
        const ScenarioFault& fault = scripted_.front().faults[faults_played_++];
        if (strikes_during_visit(fault)) {
            continue;
        }
        transcript_.heading("Fault: " + told(fault));
        actions_.begin_fault(fault);
        if (const auto* late = std::get_if<LateSelection>(&fault.what)) {
            send("c,STATUS,VEND," + late->price + "," + late->item);
        }
        if (const auto length = outage_length(fault)) {
            outage_ = Outage{fault, Clock::now() + *length};
            return;
        }
    }
    if (scripted_.empty()) {
        start_waiting_typed();
    } else if (enabled) {
        start_next_scripted();
    }
}

void Player::start_next_scripted() {
    Customer next = std::move(scripted_.front());
    scripted_.pop_front();
    faults_played_ = 0;
    start_visit(std::move(next), scripted_total_ - scripted_.size());
}

void Player::start_visit(Customer customer, std::size_t number) {
    std::string heading =
        number == 0 ? std::string("Card presented from the terminal")
                    : "Customer " + std::to_string(number) + " of " + std::to_string(scripted_total_);
    heading += ": " + (customer.description.empty() ? describe(customer) : customer.description);
    transcript_.heading(heading);
    // Set up before the card is presented: the backend's first request follows it at once.
    for (const auto& fault : customer.faults) {
        if (strikes_during_visit(fault)) {
            transcript_.event("fault", told(fault));
            actions_.begin_fault(fault);
        }
    }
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
        } else if (!visit_ && !outage_ && !scripted_.empty()) {
            next_customer(true);
        }
        // Otherwise the daemon polls the reader with nobody at the machine, twice a second, or
        // it has not read the card of the customer at the machine yet; those cycles are left
        // out of the transcript.
        return;
    }
    if (!visit_) {
        if (line == kDisable) {
            transcript_.heading(
                linked_ ? "Back on the link: the daemon agrees the money format with the board again"
                        : "Start-up: the daemon agrees the money format with the board");
            linked_ = true;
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
        garble_at(GarblePoint::AfterOffer);
        switch (customer.choice) {
            case Customer::Choice::None: break;
            case Customer::Choice::Cancel: send("c,ERR,VEND 5"); break;
            case Customer::Choice::Buy: send("c,STATUS,VEND," + customer.price + "," + customer.item); break;
        }
    } else if (line == "C,VEND,-1") {
        // Denied: the machine shows it and waits for the session's end.
    } else if (line.starts_with("C,VEND,")) {
        garble_at(GarblePoint::AfterApproval);
        send(customer.failure_code ? "c,ERR,VEND " + std::to_string(*customer.failure_code)
                                   : "c,VEND,SUCCESS");
    }
    if (is_board_end(line)) {
        visit_->reacted = true;
        visit_->board_end = true;
        if (log_ == ProgramLog::Hidden) {
            finish({});
        }
    }
}

void Player::garble_at(GarblePoint point) {
    for (const auto& fault : visit_->customer.faults) {
        const auto* garble = std::get_if<BoardGarble>(&fault.what);
        if (garble != nullptr && garble->point == point) {
            send(std::string(kLineNoise));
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
        if (const auto& expected = result.customer.expected_outcome) {
            // "Error" stands for any error line: its text is the daemon's, not the scenario's.
            result.as_expected = *expected == "Error" ? result.ended_with.starts_with("error: ")
                                                      : result.ended_with == "cycle: " + *expected;
            remark = result.as_expected ? "as expected" : "EXPECTED " + *expected;
        }
        transcript_.program_line(result.ended_with, remark);
    }
    end_visit_faults(result.customer);
    actions_.customer_finished(result.customer);
    results_.push_back(std::move(result));
    next_customer(std::exchange(enabled_after_end_, false));
}

void Player::end_visit_faults(const Customer& customer) {
    for (const auto& fault : customer.faults) {
        if (strikes_during_visit(fault)) {
            actions_.end_fault(fault);
        }
    }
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
