/*
 * Plays one run: it owns the fake board, card reader and ostrum service, may start the program
 * under test, and passes what they report to the player. create() builds these parts and writes
 * the configuration, and run() then loops on poll until end_ is set and leaves through
 * finish_run(). Two watcher threads do no more than wake that loop; the loop's thread compares the
 * lists of requests and board lines with its own counters and handles what is new. The player is
 * given the simulator itself, whose methods send board lines, present cards and begin or end
 * faults. The first call of end() fixes how the run ends and with which status.
 */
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
// How often the ledger is looked at while the simulator waits for the backend to settle
// something: a top-up the kiosk pays for, or holds the daemon still has to commit or release.
// A request wakes the loop as it arrives, before the ledger has changed.
constexpr auto kLedgerRecheck = 250ms;
// How long the daemon may take to settle the holds still open after the last customer: a
// settlement kept for later is retried about half a minute after it failed.
constexpr auto kSettleWait = 45s;
// A scripted customer takes at most two session waits plus the backend's request time-outs.
constexpr std::chrono::seconds kCustomerSlack{60};

// Goes by the file name without its directories, so "build/plenko-topup" is labelled "kiosk".
// Without a program the label is "daemon", and an unfamiliar name is its own label.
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
        // No final state is listed here, whereas the other two scripts end in one that
        // check_topup() reports.
        case TopupOutcome::Unconfirmed: script.status_states = {"pending"}; break;
    }
    return script;
}

std::string describe_hold(const testing::Reservation& reservation) {
    return "hold of " + reservation.amount + " on " + reservation.uid + " for item " +
           reservation.item_number;
}

// The words complete a sentence that begins with "top-ups", as in "top-ups of this card stay
// unconfirmed", so they need a plural verb.
const char* topup_words(TopupOutcome outcome) {
    switch (outcome) {
        case TopupOutcome::Succeeds: return "succeed";
        case TopupOutcome::Fails: return "fail at the payment terminal";
        case TopupOutcome::Unconfirmed: return "stay unconfirmed";
    }
    return "";
}

}  // namespace

// The order matters: the scratch directory must exist before the reader, whose link may lie in it,
// and the configuration comes last. A failure at any step returns its text, and the parts built so
// far are released by their owners.
std::expected<std::unique_ptr<Simulator>, std::string> Simulator::create(Options options, Scenario scenario,
                                                                         UniqueFd signals) {
    const bool unplugs_reader = has_fault<ReaderUnplug>(scenario);
    std::optional<testing::ScratchDir> scratch;
    // The directory holds the configuration file if no path was given for it, and the reader's
    // link if the scenario unplugs the reader. With neither need it stays empty, so the code that
    // dereferences it must test the same conditions.
    if (!options.config_path || unplugs_reader) {
        auto created = testing::ScratchDir::create("plenko-sim");
        if (!created) {
            return std::unexpected(created.error());
        }
        scratch.emplace(std::move(*created));
    }
    // A reader that is unplugged comes back as another pseudo-terminal, so the programs find
    // it through a link that stays.
    auto reader =
        ReaderDevice::open(unplugs_reader ? std::optional(scratch->file("card-reader")) : std::nullopt);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    // A fresh random token per run: the programs must send it, and it is written only into the
    // configuration file, which only its owner may read.
    std::string token = "sim-" + new_uuid_v4();
    std::unique_ptr<Simulator> simulator;
    // An exception from the constructor becomes an error text, so callers see this failure in the
    // same form as the others.
    try {
        simulator.reset(new Simulator(std::move(options), std::move(scenario), std::move(signals),
                                      std::move(scratch), std::move(*reader), token));
    } catch (const std::exception& error) {
        return std::unexpected(std::string("cannot start the ostrum service: ") + error.what());
    }
    // Possible only now, because the file names the service's URL, the board's address and the
    // reader's path, which are taken from the constructed members.
    if (auto written = simulator->write_config(); !written) {
        return std::unexpected(written.error());
    }
    return simulator;
}

// The later initialisers read options_, scenario_ and device_token_ rather than the parameters,
// which have been moved from by then, so those members must be declared before the ones that use
// them. The player's time limit for a customer is twice the session timeout plus the slack: with a
// timeout of 3 s that is 2 * 3 + 60 = 66 s.
Simulator::Simulator(Options options, Scenario scenario, UniqueFd signals,
                     std::optional<testing::ScratchDir> scratch, ReaderDevice reader,
                     std::string device_token)
    : options_(std::move(options)),
      scenario_(std::move(scenario)),
      signals_(std::move(signals)),
      device_token_(std::move(device_token)),
      program_name_(options_.program ? std::filesystem::path(*options_.program).filename().string() : ""),
      ostrum_(testing::FakeOstrumOptions{testing::Scheme::Https, "", device_token_}),
      board_(testing::ScriptedBoard::Link::Tcp),
      scratch_(std::move(scratch)),
      reader_(std::move(reader)),
      transcript_(std::cout, program_label(options_.program)),
      player_(scenario_.customers, options_.program ? ProgramLog::Visible : ProgramLog::Hidden,
              std::chrono::seconds(2 * options_.session_timeout_secs) + kCustomerSlack, *this, transcript_),
      wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      typing_open_(options_.typing == Typing::On) {
    for (const auto& card : scenario_.cards) {
        ostrum_.add_card(card.uid, card.balance, card.holder);
    }
}

// The watchers use the board, the service and the eventfd, so they must be joined before those
// members go. Destroying a std::thread that is still joinable would also terminate the process.
Simulator::~Simulator() {
    stop_watchers();
}

// Also reports an eventfd that could not be created, since the constructor has no return value for
// that.
std::expected<void, std::string> Simulator::write_config() {
    if (!wakeup_.valid()) {
        return std::unexpected(std::string("cannot create an eventfd"));
    }
    config_path_ = options_.config_path ? *options_.config_path : scratch_->file("plenko.toml").string();
    const SimEndpoints endpoints{
        ostrum_.base_url(),   device_token_, board_.addr(), reader_.path(), options_.session_timeout_secs,
        options_.metrics_path};
    return write_private_file(config_path_, sim_config_toml(endpoints));
}

// The typing help and the list of cards appear only when typing is on. For plenko-topup the help
// leaves out "buys", "fails" and "cancels", which concern the vending machine.
void Simulator::announce() {
    transcript_.note("MDB board on " + board_.addr() + " (TCP), card reader on " + reader_.path() +
                     ", ostrum service on " + ostrum_.base_url());
    transcript_.note("configuration in " + config_path_ +
                     "; the programs trust the simulator's private CA through " +
                     "SSL_CERT_FILE=" + ostrum_.ca_file());
    if (!options_.program) {
        transcript_.note("start a program against it, for example:");
        // These are the same two variables that run() sets for a program it starts itself, so a
        // program started by hand finds the same file and CA.
        std::cout << "    SSL_CERT_FILE=" << ostrum_.ca_file() << " PLENKO_CONFIG=" << config_path_
                  << " build/default/plenko-mdb/plenko-mdb" << std::endl;
    }
    if (options_.typing == Typing::On) {
        if (program_name_ == "plenko-topup") {
            transcript_.note(
                "type a card UID and Enter to hold the card at the kiosk's reader; "
                "\"ledger\" shows the ledger, \"quit\" or Ctrl-D ends");
        } else {
            transcript_.note(
                "type a card UID and Enter to present it; for the vending machine add "
                "\"buys ITEM PRICE\" (and \"fails 3\" for a jam), or \"cancels\"; "
                "\"ledger\" shows the ledger, \"quit\" or Ctrl-D ends");
        }
        for (const auto& card : scenario_.cards) {
            transcript_.note("  card " + card.uid + " (" + card.balance +
                             (card.holder ? ", " + *card.holder : "") + "): top-ups " +
                             topup_words(scenario_.topup_outcome(card.uid)));
        }
    }
}

// Writes add up in the eventfd's counter, so several wakes before the loop looks become one. The
// result can be ignored: a non-blocking write is refused when the counter is full, and then the
// descriptor is readable anyway.
void Simulator::wake() const {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeup_.get(), &one, sizeof one));
}

void Simulator::start_watchers() {
    // The board and the ostrum service signal news through condition variables; these two
    // threads turn that into a readable eventfd for the loop's poll.
    watching_ = true;
    // The thread keeps its own count of lines it has announced. If the board goes from 3 lines to
    // 5 before the predicate runs, one wake covers both, because drain() takes everything that is
    // new.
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
            // Waits for one request more than were seen, then reads the count again to take in a
            // burst: with 4 seen and 7 there by now, seen becomes 7 and the loop is woken once. A
            // request that slips in before the count is read is covered by the wake that follows.
            if (ostrum_.wait_for_request_count(seen + 1, kWatchSlice)) {
                seen = ostrum_.request_count();
                wake();
            }
        }
    });
}

// The flag must be cleared before joining, or the threads would not leave their loops; they notice
// it when their current wait slice ends. The joinable() tests allow a call before the threads were
// started and a second call after finish_run().
void Simulator::stop_watchers() {
    watching_ = false;
    if (board_watcher_.joinable()) {
        board_watcher_.join();
    }
    if (ostrum_watcher_.joinable()) {
        ostrum_watcher_.join();
    }
}

// requests_handled_ is the index of the first request not yet shown, which relies on the service's
// list only growing. A top-up intent makes its uuid the followed top-up, and a later intent takes
// the place of an earlier one.
void Simulator::drain_requests() {
    const auto requests = ostrum_.requests();
    for (; requests_handled_ < requests.size(); ++requests_handled_) {
        const auto& request = requests[requests_handled_];
        transcript_.backend_request(request);
        if (request.endpoint == testing::Endpoint::TopupIntent) {
            const auto body = request.json_body();
            // A body without a text uuid is passed over and leaves the followed top-up as it was.
            if (body.is_object() && body.contains("uuid") && body["uuid"].is_string()) {
                open_topup_ = body["uuid"].get<std::string>();
            }
        }
    }
    check_topup();
}

// Runs after new requests and again in the loop's rounds, because the state may change after the
// request was seen. A top-up that is unknown or still pending stays open for the next look; a
// final one is cleared before it is shown, so it is reported once.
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
    // A snapshot: lines that arrive while the player works through it are left for the next drain.
    const auto lines = board_.received();
    for (; board_lines_handled_ < lines.size(); ++board_lines_handled_) {
        player_.on_board_line(lines[board_lines_handled_]);
    }
}

// Draining before each line puts the requests and board lines that have already arrived ahead of
// it in the transcript.
void Simulator::on_program_lines() {
    for (const auto& line : program_->read_lines()) {
        drain();
        // A cycle's end follows the board lines of its session, which may not all have been
        // taken yet; only an error line may come without any (for example a failed balance
        // query).
        if (Player::is_cycle_end(line) && !line.starts_with("error: ") && player_.awaiting_board_end()) {
            // The search starts at the first line not yet taken, so the end of an earlier session
            // cannot satisfy it: with 5 lines handled it looks from index 5 on. The result is
            // ignored because the program's line is passed on even if the board's end does not
            // come in time.
            const std::size_t from = board_lines_handled_;
            static_cast<void>(board_.wait_until(
                [from](const std::vector<std::string>& lines) {
                    return std::any_of(
                        lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                        lines.end(), [](const std::string& l) { return Player::is_board_end(l); });
                },
                kBoardCatchUp));
            drain();
        }
        player_.on_program_line(line);
    }
}

// The remaining output is read first, since its last lines may be what completes the last
// customer. Ending before the scenario is played fails the run even with exit status 0;
// afterwards, anything but a normal exit with 0 fails it.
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

// Standard input arrives in pieces that need not match lines, so an unfinished line waits in
// typed_pending_.
void Simulator::on_typed_input() {
    std::array<char, 1024> chunk{};
    const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // End of input or a read error. Standard input leaves the poll set, where it would go on
    // reporting itself readable, and a last line without a newline is still carried out before the
    // run ends.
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
    // A piece may hold several lines: "ab\ncd" handles "ab" and keeps "cd" for the next read.
    for (auto end = typed_pending_.find('\n'); end != std::string::npos; end = typed_pending_.find('\n')) {
        const std::string line = typed_pending_.substr(0, end);
        typed_pending_.erase(0, end + 1);
        on_typed_line(line);
    }
}

// The fixed commands are tried first, and whatever matches none of them is parsed as a customer.
void Simulator::on_typed_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    // Once the run has ended, the rest of the same piece is ignored, such as a "ledger" pasted
    // after "quit".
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
    if (line.starts_with("backend ")) {
        on_typed_backend_trouble(line);
        return;
    }
    // A card held to the reader at once, whatever the machine does: for a program that reads a
    // card without a vend, such as a probe.
    if (line.starts_with("hold ")) {
        // The card goes straight to the reader and past the player, so no customer is followed and
        // no top-up script is set for it.
        const std::string uid(line.substr(5));
        if (auto held = reader_.present(uid); !held) {
            transcript_.note(held.error());
        } else {
            transcript_.event("card reader", "card " + uid + " held to the reader");
        }
        return;
    }
    // Lines copied from a scenario file work too: parse_customer() expects the words without this
    // leading one.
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

// Borrows parse_scenario() for a single statement. A fault in a scenario belongs to the customer
// listed after it, so a placeholder customer line is appended and the fault is taken from that
// customer's list.
void Simulator::on_typed_backend_trouble(std::string_view line) {
    if (line == "backend ok") {
        ostrum_.clear_faults();
        transcript_.event("ostrum", "answers normally again");
        return;
    }
    // The scenario's own statement, which lasts until "backend ok" instead of one visit.
    auto parsed = parse_scenario(std::string(line) + "\ncustomer 00000000\n");
    const BackendTrouble* trouble = nullptr;
    if (parsed && !parsed->customers.empty() && !parsed->customers.front().faults.empty()) {
        trouble = std::get_if<BackendTrouble>(&parsed->customers.front().faults.front().what);
    }
    // Still null if the text did not parse, or if it parsed to something other than backend
    // trouble; a parse error is added to the note.
    if (trouble == nullptr) {
        transcript_.note("not a backend statement: " + std::string(line) +
                         (parsed ? std::string() : " (" + parsed.error() + ")"));
        return;
    }
    if (trouble->count) {
        ostrum_.fail_next(trouble->endpoint, trouble->fault, *trouble->count);
    } else {
        ostrum_.fail_always(trouble->endpoint, trouble->fault);
    }
    // Drops the 8 characters of "backend " from the typed line and shows the rest.
    transcript_.event("ostrum", std::string(line.substr(8)) + " until \"backend ok\" is typed");
}

// Lists the caller's changes first, then the holds that are new or have changed state since the
// ledger was last shown. A balance the service cannot give appears as "?".
void Simulator::show_ledger(std::vector<std::string> changes) {
    std::vector<LedgerCard> cards;
    for (const auto& card : scenario_.cards) {
        cards.push_back(LedgerCard{card.uid, card.holder, ostrum_.card_balance(card.uid).value_or("?"),
                                   ostrum_.available_balance(card.uid).value_or("?")});
    }
    for (const auto& reservation : ostrum_.reservations()) {
        // try_emplace leaves an existing entry alone, so shown still has the state of the last
        // ledger. A new hold is listed once as reserved, is left out while nothing changes, and is
        // listed again when its state does.
        const auto [shown, first_time] = holds_shown_.try_emplace(reservation.uuid, reservation.state);
        if (first_time || shown->second != reservation.state) {
            shown->second = reservation.state;
            changes.push_back(describe_hold(reservation) + ": " + testing::state_name(reservation.state));
        }
    }
    transcript_.ledger(cards, changes);
}

// A hold counts as open while its state is Reserved. Both the start and the end of settling are
// judged by this list.
std::vector<std::string> Simulator::open_holds() const {
    std::vector<std::string> open;
    for (const auto& reservation : ostrum_.reservations()) {
        if (reservation.state == testing::ReservationState::Reserved) {
            open.push_back(describe_hold(reservation) + " (" + reservation.uuid.substr(0, 8) + "...)");
        }
    }
    return open;
}

// With no open hold the run ends at once. Otherwise setting settle_deadline_ makes run() call
// check_settled() in its rounds and makes next_timer() wake the loop for it.
void Simulator::start_settling() {
    const auto open = open_holds();
    if (open.empty()) {
        end(End::Finished, 0);
        return;
    }
    transcript_.heading("The customers are done; waiting up to " + std::to_string(kSettleWait.count()) +
                        " s for the daemon to settle " + std::to_string(open.size()) + " open hold(s):");
    for (const auto& hold : open) {
        transcript_.event("ostrum", hold);
    }
    settle_deadline_ = std::chrono::steady_clock::now() + kSettleWait;
}

void Simulator::check_settled() {
    if (!settle_deadline_) {
        return;
    }
    // The holds are looked at before the clock, so one that is settled just as the time runs out
    // still counts as settled.
    const auto open = open_holds();
    if (open.empty()) {
        settle_deadline_.reset();
        transcript_.heading("Every hold is settled. The final ledger:");
        show_ledger();
        end(End::Finished, 0);
        return;
    }
    if (std::chrono::steady_clock::now() >= *settle_deadline_) {
        settle_deadline_.reset();
        transcript_.heading(std::to_string(open.size()) + " hold(s) still open after " +
                            std::to_string(kSettleWait.count()) + " s. The final ledger:");
        show_ledger();
        end(End::Failed, 1);
    }
}

// The first call wins, so a later failure cannot replace the status of an earlier ending. It
// merely records the ending: the current round of the loop goes on, and the loop condition notices
// it afterwards.
void Simulator::end(End how, int status) {
    if (end_ == End::None) {
        end_ = how;
        end_status_ = status;
    }
}

void Simulator::send_to_board(const std::string& line) {
    board_.send_line(line);
}

// The service has one top-up script at a time, so it is set for this card before the reader shows
// the card and a program can start a top-up. The note appears for cards whose outcome the scenario
// states; others take the default without one.
void Simulator::present_card(const Customer& customer) {
    const auto topup = scenario_.topups.find(customer.uid);
    ostrum_.set_topup_script(topup_script(scenario_.topup_outcome(customer.uid)));
    if (topup != scenario_.topups.end()) {
        transcript_.note(std::string("top-ups of this card ") + topup_words(topup->second));
    }
    // The board's thread sends what the player gave it; a late selection must be on the link
    // before the card is read, as it is in the transcript.
    static_cast<void>(board_.wait_until_sent(kBoardCatchUp));
    if (auto presented = reader_.present(customer.uid); !presented) {
        transcript_.note(presented.error());
    }
}

// The changes listed are therefore those since the previous ledger, usually this customer's own.
void Simulator::customer_finished(const Customer&) {
    show_ledger();
}

void Simulator::begin_fault(const ScenarioFault& fault) {
    // std::visit needs an overload for every alternative, so a new kind of fault does not compile
    // until it is handled here and in end_fault().
    struct BeginFault {
        Simulator& simulator;
        void operator()(const BoardReboot& reboot) const {
            simulator.board_.stop_listening();
            simulator.transcript_.event("board", "off: the link drops and connections are refused for " +
                                                     std::to_string(reboot.off.count()) + " s");
        }
        void operator()(const ReaderUnplug& unplug) const {
            simulator.reader_.unplug();
            simulator.transcript_.event("card reader", "unplugged: the line hangs up and " +
                                                           simulator.reader_.path() + " is gone for " +
                                                           std::to_string(unplug.away.count()) + " s");
        }
        void operator()(const BackendTrouble& trouble) const {
            // With a count the trouble is limited to that many requests; without one it lasts
            // until end_fault() clears it.
            if (trouble.count) {
                simulator.ostrum_.fail_next(trouble.endpoint, trouble.fault, *trouble.count);
            } else {
                simulator.ostrum_.fail_always(trouble.endpoint, trouble.fault);
            }
        }
        // The player sends these lines itself.
        void operator()(const BoardGarble&) const {}
        void operator()(const LateSelection&) const {}
    };
    std::visit(BeginFault{*this}, fault.what);
}

// If the board or the reader cannot come back, the run fails here, since the customers still to
// come would have nothing to use.
void Simulator::end_fault(const ScenarioFault& fault) {
    struct EndFault {
        Simulator& simulator;
        void operator()(const BoardReboot&) const {
            if (auto listening = simulator.board_.listen_again(); !listening) {
                simulator.transcript_.note("the board cannot come back: " + listening.error());
                simulator.end(End::Failed, 1);
                return;
            }
            simulator.transcript_.event("board",
                                        "on again: taking connections on " + simulator.board_.addr());
        }
        void operator()(const ReaderUnplug&) const {
            if (auto plugged = simulator.reader_.plug_in(); !plugged) {
                simulator.transcript_.note(plugged.error());
                simulator.end(End::Failed, 1);
                return;
            }
            simulator.transcript_.event(
                "card reader", "plugged in again: " + simulator.reader_.path() + " names a new device");
        }
        // Faults of one customer's visit: whatever was not used up must not meet the next
        // customer or a later retry.
        void operator()(const BackendTrouble&) const { simulator.ostrum_.clear_faults(); }
        void operator()(const BoardGarble&) const {}
        void operator()(const LateSelection&) const {}
    };
    std::visit(EndFault{*this}, fault.what);
}

// Returns the exit status of the whole run. The loop works in rounds: it collects the descriptors
// and the next timer, waits, handles what is ready, and then checks the time limits.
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
            // Leaves through finish_run() as well, because the watcher threads are already running
            // and must be joined.
            end(End::Failed, 1);
            return finish_run();
        }
        program_.emplace(std::move(*started));
        transcript_.note("started " + program_name_ + " (pid " + std::to_string(program_->pid()) + ")");
    }

    while (end_ == End::None) {
        // The names are indexes into the poll set, and Count, being last, is its size. A source
        // that is not wanted keeps its slot with descriptor -1, which poll ignores and reports
        // with revents 0.
        enum Slot : std::size_t { Wake, Signals, Output, Exit, Typing, ReaderClosed, Count };
        std::array<pollfd, Count> watched{};
        const auto watch = [&watched](Slot slot, int fd) {
            watched[slot] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
        };
        watch(Wake, wakeup_.get());
        watch(Signals, signals_.get());
        // Output is watched while the program runs and its pipe is open; an ended stream would
        // make poll return at once every time. What an exited program left behind is read by
        // on_program_exit().
        const bool program_running = program_ && !program_->try_reap();
        watch(Output, program_running && !program_->output_ended() ? program_->output_fd() : -1);
        watch(Exit, program_ ? program_->exit_fd() : -1);
        watch(Typing, typing_open_ ? STDIN_FILENO : -1);
        watch(ReaderClosed, reader_.closings_fd());

        int timeout_ms = -1;
        // Rounding up keeps a remainder of 0.4 ms from becoming a timeout of 0 and the loop from
        // spinning until the time is reached. A time already past is clamped to 0, and with no
        // timer the -1 waits for a descriptor alone.
        if (const auto timer = next_timer()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*timer - Player::Clock::now()).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        // A failed poll leaves no results to act on, so the round starts again with a freshly
        // computed timeout.
        if (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
            continue;  // EINTR
        }

        // Signals come first and leave the loop at once, so nothing else from this round is
        // handled. SIGTERM is assumed if the signal's details cannot be read in full.
        if (watched[Signals].revents != 0) {
            signalfd_siginfo info{};
            int number = SIGTERM;
            if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                number = static_cast<int>(info.ssi_signo);
            }
            const char* name = ::sigabbrev_np(number);
            transcript_.note(std::string("stopping on SIG") + (name != nullptr ? name : "?"));
            // Follows the shell's convention of 128 plus the signal number: SIGINT, number 2,
            // gives 130.
            end(End::Signalled, 128 + number);
            break;
        }
        if (watched[Wake].revents != 0) {
            std::uint64_t counter = 0;
            // Reading sets the counter back to zero and must come before drain(): news that
            // arrives during the drain then makes the descriptor readable again instead of being
            // lost.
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
        if (watched[ReaderClosed].revents != 0) {
            reader_.after_close();
        }
        check_topup();
        const auto now = Player::Clock::now();
        if (const auto over = player_.outage_end(); over && now >= *over) {
            player_.end_outage();
        }
        // A customer who takes too long fails the whole run, and the customers after that one are
        // not played.
        if (const auto deadline = player_.deadline(); deadline && now >= *deadline) {
            player_.give_up();
            end(End::Failed, 1);
        }
        // Settling begins by itself only when typing is off and there were scripted customers.
        // With typing on, the end of the script leaves the run open for more input; without any
        // customers, there is no script whose end could finish it.
        if (settle_deadline_) {
            check_settled();
        } else if (end_ == End::None && options_.typing == Typing::Off && player_.scripted_total() > 0 &&
                   player_.scripted_done()) {
            start_settling();
        }
    }
    return finish_run();
}

// Gives the earliest moment at which the loop has work without a descriptor becoming ready, or
// nothing if it may wait indefinitely. With a deadline in 40 s, an outage ending in 3 s and an
// open top-up, the recheck in 250 ms wins.
std::optional<std::chrono::steady_clock::time_point> Simulator::next_timer() const {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    const auto consider = [&earliest](std::optional<std::chrono::steady_clock::time_point> time) {
        if (time && (!earliest || *time < *earliest)) {
            earliest = time;
        }
    };
    consider(player_.deadline());
    consider(player_.outage_end());
    // The backend settles a top-up while answering the kiosk's last status request, and a hold
    // while answering the daemon's commit or release; nothing else wakes the loop after that.
    if (open_topup_ || settle_deadline_) {
        consider(std::chrono::steady_clock::now() + kLedgerRecheck);
    }
    return earliest;
}

// Stops a program that is still running, joins the watchers, and then turns the player's results
// into a verdict and an exit status.
int Simulator::finish_run() {
    if (program_ && !program_->try_reap()) {
        const int status = program_->stop();
        // Lines the program wrote while it was being stopped still belong to the transcript.
        for (const auto& line : program_->read_lines()) {
            // These lines go to the transcript directly and not through the player, so they no
            // longer affect any customer.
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
    // A run stopped by a signal gets no verdict, as its customers may not all have had their turn.
    if (total > 0 && end_ != End::Signalled) {
        // Both tests are needed: a run that ended early may have no unexpected result and yet have
        // customers left to play.
        if (unexpected == 0 && player_.scripted_done()) {
            transcript_.heading("All " + std::to_string(total) + " customers ended as the scenario expects.");
        } else {
            transcript_.heading(std::to_string(unexpected) +
                                " customer(s) did not end as the scenario expects.");
        }
    }
    // The signal's status takes precedence, then an unexpected customer, then the recorded status.
    // An interrupted run thus returns 130 even if a customer ended differently, and a run that
    // finished with 0 still returns 1 if one did.
    if (end_ == End::Signalled) {
        return end_status_;
    }
    if (unexpected > 0) {
        return 1;
    }
    return end_status_;
}

}  // namespace plenko::sim
