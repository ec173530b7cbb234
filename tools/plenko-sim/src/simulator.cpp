#include "tools/plenko-sim/src/simulator.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "plenko-core/src/uuid.hpp"
#include "tools/plenko-sim/src/sim_config.hpp"

namespace plenko::sim {

namespace {

using namespace std::chrono_literals;

// How often a watcher thread looks up from its wait to see whether the simulator is stopping.
constexpr auto kWatchSlice = 100ms;
// How long a cycle line may run ahead of the board lines it follows: both come from the same
// daemon, through different channels.
constexpr auto kBoardCatchUp = 2s;
// How often a top-up the kiosk waits for is looked at.
constexpr int kTopupRecheck = 250;
// A scripted customer takes at most two session waits plus the backend's request time-outs.
constexpr std::chrono::seconds kCustomerSlack{60};

std::string program_label(const std::optional<std::string>& program) {
    if (!program) {
        return "daemon";
    }
    const std::string name = std::filesystem::path(*program).filename().string();
    if (name == "plenko-mdb") {
        return "daemon";
    }
    if (name == "plenko-topup") {
        return "kiosk";
    }
    return name;
}

testing::TopupScript topup_script(TopupOutcome outcome) {
    testing::TopupScript script;
    script.intent_state = "pending";
    switch (outcome) {
        // Two polls on the waiting screen before the payment terminal reports.
        case TopupOutcome::Succeeds: script.status_states = {"pending", "pending", "succeeded"}; break;
        case TopupOutcome::Fails: script.status_states = {"pending", "pending", "failed"}; break;
        case TopupOutcome::Unconfirmed: script.status_states = {"pending"}; break;
    }
    return script;
}

const char* topup_words(TopupOutcome outcome) {
    switch (outcome) {
        case TopupOutcome::Succeeds: return "succeed";
        case TopupOutcome::Fails: return "fail at the payment terminal";
        case TopupOutcome::Unconfirmed: return "stay unconfirmed";
    }
    return "";
}

}  // namespace

std::expected<std::unique_ptr<Simulator>, std::string> Simulator::create(Options options, Scenario scenario,
                                                                          UniqueFd signals) {
    auto cards = CardTerminal::open();
    if (!cards) {
        return std::unexpected(cards.error());
    }
    // A fresh random token per run: the programs must send it, and it is written only into the
    // configuration file, which only its owner may read.
    std::string token = "sim-" + new_uuid_v4();
    std::unique_ptr<Simulator> simulator;
    try {
        simulator.reset(
            new Simulator(std::move(options), std::move(scenario), std::move(signals), std::move(*cards), token));
    } catch (const std::exception& error) {
        return std::unexpected(std::string("cannot start the ostrum service: ") + error.what());
    }
    if (auto written = simulator->write_config(); !written) {
        return std::unexpected(written.error());
    }
    return simulator;
}

Simulator::Simulator(Options options, Scenario scenario, UniqueFd signals, CardTerminal cards,
                     std::string device_token)
    : options_(std::move(options)),
      scenario_(std::move(scenario)),
      signals_(std::move(signals)),
      device_token_(std::move(device_token)),
      program_name_(options_.program ? std::filesystem::path(*options_.program).filename().string() : ""),
      ostrum_(testing::FakeOstrumOptions{testing::Scheme::Https, "", device_token_}),
      board_(testing::ScriptedBoard::Link::Tcp),
      cards_(std::move(cards)),
      transcript_(std::cout, program_label(options_.program)),
      player_(scenario_.customers, options_.program ? ProgramLog::Visible : ProgramLog::Hidden,
              std::chrono::seconds(2 * options_.session_timeout_secs) + kCustomerSlack, *this, transcript_),
      wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      typing_open_(options_.typing == Typing::On) {
    for (const auto& card : scenario_.cards) {
        ostrum_.add_card(card.uid, card.balance, card.holder);
    }
}

Simulator::~Simulator() {
    stop_watchers();
}

std::expected<void, std::string> Simulator::write_config() {
    if (!wakeup_.valid()) {
        return std::unexpected(std::string("cannot create an eventfd"));
    }
    if (options_.config_path) {
        config_path_ = *options_.config_path;
    } else {
        auto created = testing::ScratchDir::create("plenko-sim");
        if (!created) {
            return std::unexpected(created.error());
        }
        temporary_dir_.emplace(std::move(*created));
        config_path_ = temporary_dir_->file("plenko.toml").string();
    }
    const SimEndpoints endpoints{ostrum_.base_url(), device_token_, board_.addr(), cards_.device_path(),
                                options_.session_timeout_secs};
    return write_private_file(config_path_, sim_config_toml(endpoints));
}

void Simulator::announce() {
    transcript_.note("MDB board on " + board_.addr() + " (TCP), card reader on " + cards_.device_path() +
                     ", ostrum service on " + ostrum_.base_url());
    transcript_.note("configuration in " + config_path_ + "; the programs trust the simulator's private CA through " +
                     "SSL_CERT_FILE=" + ostrum_.ca_file());
    if (!options_.program) {
        transcript_.note("start a program against it, for example:");
        std::cout << "    SSL_CERT_FILE=" << ostrum_.ca_file() << " PLENKO_CONFIG=" << config_path_
                  << " build/default/plenko-mdb/plenko-mdb" << std::endl;
    }
    if (options_.typing == Typing::On) {
        if (program_name_ == "plenko-topup") {
            transcript_.note("type a card UID and Enter to hold the card at the kiosk's reader; "
                             "\"ledger\" shows the ledger, \"quit\" or Ctrl-D ends");
        } else {
            transcript_.note("type a card UID and Enter to present it; for the vending machine add "
                             "\"buys ITEM PRICE\" (and \"fails 3\" for a jam), or \"cancels\"; "
                             "\"ledger\" shows the ledger, \"quit\" or Ctrl-D ends");
        }
        for (const auto& card : scenario_.cards) {
            transcript_.note("  card " + card.uid + " (" + card.balance + (card.holder ? ", " + *card.holder : "") +
                             "): top-ups " + topup_words(scenario_.topup_outcome(card.uid)));
        }
    }
}

void Simulator::wake() const {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeup_.get(), &one, sizeof one));
}

void Simulator::start_watchers() {
    // The board and the ostrum service signal news through condition variables; these two
    // threads turn that into a readable eventfd for the loop's poll.
    watching_ = true;
    board_watcher_ = std::thread([this] {
        std::size_t seen = 0;
        while (watching_) {
            const bool news = board_.wait_until(
                [&seen](const std::vector<std::string>& lines) {
                    if (lines.size() <= seen) {
                        return false;
                    }
                    seen = lines.size();
                    return true;
                },
                kWatchSlice);
            if (news) {
                wake();
            }
        }
    });
    ostrum_watcher_ = std::thread([this] {
        std::size_t seen = 0;
        while (watching_) {
            if (ostrum_.wait_for_request_count(seen + 1, kWatchSlice)) {
                seen = ostrum_.request_count();
                wake();
            }
        }
    });
}

void Simulator::stop_watchers() {
    watching_ = false;
    if (board_watcher_.joinable()) {
        board_watcher_.join();
    }
    if (ostrum_watcher_.joinable()) {
        ostrum_watcher_.join();
    }
}

void Simulator::drain_requests() {
    const auto requests = ostrum_.requests();
    for (; requests_handled_ < requests.size(); ++requests_handled_) {
        const auto& request = requests[requests_handled_];
        transcript_.backend_request(request);
        if (request.endpoint == testing::Endpoint::TopupIntent) {
            const auto body = request.json_body();
            if (body.is_object() && body.contains("uuid") && body["uuid"].is_string()) {
                open_topup_ = body["uuid"].get<std::string>();
            }
        }
    }
    check_topup();
}

void Simulator::check_topup() {
    if (!open_topup_) {
        return;
    }
    const auto topup = ostrum_.topup(*open_topup_);
    if (!topup || (topup->state != "succeeded" && topup->state != "failed")) {
        return;
    }
    open_topup_.reset();
    show_ledger({"top-up of " + topup->amount + " on " + topup->uid + ": " + topup->state});
}

void Simulator::drain() {
    // A request always comes before the board lines that depend on its answer, and the board
    // lines waiting here were all sent before the answers the player gives to them now.
    drain_requests();
    const auto lines = board_.received();
    for (; board_lines_handled_ < lines.size(); ++board_lines_handled_) {
        player_.on_board_line(lines[board_lines_handled_]);
    }
}

void Simulator::on_program_lines() {
    for (const auto& line : program_->read_lines()) {
        drain();
        // A cycle's end follows the board lines of its session, which may not all have been
        // taken yet; only an error line may come without any (for example a failed balance
        // query).
        if (Player::is_cycle_end(line) && !line.starts_with("error: ") && player_.awaiting_board_end()) {
            const std::size_t from = board_lines_handled_;
            static_cast<void>(board_.wait_until(
                [from](const std::vector<std::string>& lines) {
                    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                       lines.end(), [](const std::string& l) { return Player::is_board_end(l); });
                },
                kBoardCatchUp));
            drain();
        }
        player_.on_program_line(line);
    }
}

void Simulator::on_program_exit() {
    on_program_lines();
    const int status = program_->try_reap().value_or(0);
    const std::string how = describe_wait_status(status);
    if (!player_.scripted_done()) {
        transcript_.note(program_name_ + " ended (" + how + ") before the scenario was played");
        end(End::Failed, 1);
        return;
    }
    transcript_.note(program_name_ + " ended (" + how + ")");
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end(clean ? End::Finished : End::Failed, clean ? 0 : 1);
}

void Simulator::on_typed_input() {
    std::array<char, 1024> chunk{};
    const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (count <= 0) {
        typing_open_ = false;
        if (!typed_pending_.empty()) {
            on_typed_line(std::exchange(typed_pending_, {}));
        }
        if (end_ == End::None) {
            end(End::Finished, 0);
        }
        return;
    }
    typed_pending_.append(chunk.data(), static_cast<std::size_t>(count));
    for (auto end = typed_pending_.find('\n'); end != std::string::npos; end = typed_pending_.find('\n')) {
        const std::string line = typed_pending_.substr(0, end);
        typed_pending_.erase(0, end + 1);
        on_typed_line(line);
    }
}

void Simulator::on_typed_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    if (line.empty() || end_ != End::None) {
        return;
    }
    if (line == "quit" || line == "exit") {
        end(End::Finished, 0);
        return;
    }
    if (line == "ledger") {
        drain();
        show_ledger();
        return;
    }
    if (line.starts_with("customer ")) {
        line.remove_prefix(9);
    }
    auto customer = parse_customer(line);
    if (!customer) {
        transcript_.note(customer.error());
        return;
    }
    // Lines the program wrote before the card was typed belong before it in the transcript.
    drain();
    if (program_ && !program_->output_ended()) {
        on_program_lines();
    }
    player_.on_typed_customer(std::move(*customer));
}

void Simulator::show_ledger(std::vector<std::string> changes) {
    std::vector<LedgerCard> cards;
    for (const auto& card : scenario_.cards) {
        cards.push_back(LedgerCard{card.uid, card.holder, ostrum_.card_balance(card.uid).value_or("?"),
                                   ostrum_.available_balance(card.uid).value_or("?")});
    }
    for (const auto& reservation : ostrum_.reservations()) {
        if (holds_shown_.insert(reservation.uuid).second) {
            changes.push_back("hold of " + reservation.amount + " on " + reservation.uid + " for item " +
                              reservation.item_number + ": " + testing::state_name(reservation.state));
        }
    }
    transcript_.ledger(cards, changes);
}

void Simulator::end(End how, int status) {
    if (end_ == End::None) {
        end_ = how;
        end_status_ = status;
    }
}

void Simulator::send_to_board(const std::string& line) {
    board_.send_line(line);
}

void Simulator::present_card(const Customer& customer) {
    const auto topup = scenario_.topups.find(customer.uid);
    ostrum_.set_topup_script(topup_script(scenario_.topup_outcome(customer.uid)));
    if (topup != scenario_.topups.end()) {
        transcript_.note(std::string("top-ups of this card ") + topup_words(topup->second));
    }
    if (auto presented = cards_.present(customer.uid); !presented) {
        transcript_.note(presented.error());
    }
}

void Simulator::customer_finished(const Customer&) {
    show_ledger();
}

int Simulator::run() {
    announce();
    start_watchers();
    if (options_.program) {
        auto started = ChildProgram::start(ChildOptions{
            .binary = *options_.program,
            .arguments = {},
            .environment = {{"PLENKO_CONFIG", config_path_}, {"SSL_CERT_FILE", ostrum_.ca_file()}},
            .working_directory = {},
            .input = ChildOptions::Input::Null,
            .output = ChildOptions::Output::Merged,
            .launch = ChildOptions::Launch::Direct,
        });
        if (!started) {
            transcript_.note(started.error());
            end(End::Failed, 1);
            return finish_run();
        }
        program_.emplace(std::move(*started));
        transcript_.note("started " + program_name_ + " (pid " + std::to_string(program_->pid()) + ")");
    }

    while (end_ == End::None) {
        enum Slot : std::size_t { Wake, Signals, Output, Exit, Typing, Count };
        std::array<pollfd, Count> watched{};
        const auto watch = [&watched](Slot slot, int fd) {
            watched[slot] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
        };
        watch(Wake, wakeup_.get());
        watch(Signals, signals_.get());
        const bool program_running = program_ && !program_->try_reap();
        watch(Output, program_running && !program_->output_ended() ? program_->output_fd() : -1);
        watch(Exit, program_ ? program_->exit_fd() : -1);
        watch(Typing, typing_open_ ? STDIN_FILENO : -1);

        int timeout_ms = -1;
        if (const auto deadline = player_.deadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Player::Clock::now()).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (open_topup_) {
            // The backend settles a top-up while answering the kiosk's last status request,
            // after which nothing else wakes the loop.
            timeout_ms = timeout_ms < 0 ? kTopupRecheck : std::min(timeout_ms, kTopupRecheck);
        }
        if (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
            continue;  // EINTR
        }

        if (watched[Signals].revents != 0) {
            signalfd_siginfo info{};
            int number = SIGTERM;
            if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                number = static_cast<int>(info.ssi_signo);
            }
            const char* name = ::sigabbrev_np(number);
            transcript_.note(std::string("stopping on SIG") + (name != nullptr ? name : "?"));
            end(End::Signalled, 128 + number);
            break;
        }
        if (watched[Wake].revents != 0) {
            std::uint64_t counter = 0;
            static_cast<void>(::read(wakeup_.get(), &counter, sizeof counter));
            drain();
        }
        if (watched[Output].revents != 0) {
            on_program_lines();
        }
        if (watched[Exit].revents != 0) {
            on_program_exit();
        }
        if (watched[Typing].revents != 0) {
            on_typed_input();
        }
        check_topup();
        if (const auto deadline = player_.deadline(); deadline && Player::Clock::now() >= *deadline) {
            player_.give_up();
            end(End::Failed, 1);
        }
        if (end_ == End::None && options_.typing == Typing::Off && player_.scripted_total() > 0 &&
            player_.scripted_done()) {
            end(End::Finished, 0);
        }
    }
    return finish_run();
}

int Simulator::finish_run() {
    if (program_ && !program_->try_reap()) {
        const int status = program_->stop();
        // Lines the program wrote while it was being stopped still belong to the transcript.
        for (const auto& line : program_->read_lines()) {
            transcript_.program_line(line);
        }
        transcript_.note("stopped " + program_name_ + " (" + describe_wait_status(status) + ")");
    }
    stop_watchers();

    std::size_t unexpected = 0;
    for (const auto& result : player_.results()) {
        if (!result.as_expected) {
            ++unexpected;
        }
    }
    const std::size_t total = player_.scripted_total();
    if (total > 0 && end_ != End::Signalled) {
        if (unexpected == 0 && player_.scripted_done()) {
            transcript_.heading("All " + std::to_string(total) + " customers ended as the scenario expects.");
        } else {
            transcript_.heading(std::to_string(unexpected) + " customer(s) did not end as the scenario expects.");
        }
    }
    if (end_ == End::Signalled) {
        return end_status_;
    }
    if (unexpected > 0) {
        return 1;
    }
    return end_status_;
}

}  // namespace plenko::sim
