#pragma once

// The running simulator: the scripted board on a loopback TCP port, the fake ostrum service
// over HTTPS with a private CA, the card reader's pseudo-terminal, the configuration file for
// the programs, and optionally the program itself as a child process. One loop on the main
// thread takes everything that happens (board lines, backend requests, the program's log,
// typed customers, signals) in order, hands it to the player and writes the transcript.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "plenko-core/src/unique_fd.hpp"
#include "testing/src/board/scripted_board.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/child_program.hpp"
#include "testing/src/terminal/card_terminal.hpp"
#include "tools/plenko-sim/src/options.hpp"
#include "tools/plenko-sim/src/player.hpp"
#include "tools/plenko-sim/src/scenario.hpp"
#include "tools/plenko-sim/src/transcript.hpp"

namespace plenko::sim {

using testing::CardTerminal;
using testing::ChildOptions;
using testing::ChildProgram;

class Simulator final : private PlayerActions {
public:
    // Sets up every simulated part and writes the configuration; the program starts in run().
    // `signals` is a signalfd for the signals that end the simulator, which the caller has
    // blocked in every thread before calling.
    [[nodiscard]] static std::expected<std::unique_ptr<Simulator>, std::string> create(Options options,
                                                                                      Scenario scenario,
                                                                                      UniqueFd signals);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator() override;

    // Plays until the scenario is done, the person quits, the program ends or a signal comes;
    // stops everything it started and returns the exit status.
    [[nodiscard]] int run();

private:
    enum class End : std::uint8_t { None, Finished, Failed, Signalled };

    Simulator(Options options, Scenario scenario, UniqueFd signals, CardTerminal cards, std::string device_token);

    [[nodiscard]] std::expected<void, std::string> write_config();
    void announce();
    void start_watchers();
    void stop_watchers();
    void wake() const;

    // Takes every backend request and board line that has arrived, in order.
    void drain();
    void drain_requests();
    void on_program_lines();
    void on_program_exit();
    void on_typed_input();
    void on_typed_line(std::string_view line);
    void show_ledger(std::vector<std::string> changes = {});
    // Reports the top-up the kiosk is paying for once the backend has settled it.
    void check_topup();
    void end(End how, int status);
    [[nodiscard]] int finish_run();

    // PlayerActions
    void send_to_board(const std::string& line) override;
    void present_card(const Customer& customer) override;
    void customer_finished(const Customer& customer) override;

    Options options_;
    Scenario scenario_;
    UniqueFd signals_;
    std::string device_token_;
    std::string program_name_;

    testing::FakeOstrum ostrum_;
    testing::ScriptedBoard board_;
    CardTerminal cards_;
    std::string config_path_;
    std::optional<testing::ScratchDir> temporary_dir_;  // none with --write-config

    Transcript transcript_;
    Player player_;
    std::optional<ChildProgram> program_;

    UniqueFd wakeup_;
    std::atomic<bool> watching_{false};
    std::thread board_watcher_;
    std::thread ostrum_watcher_;

    std::size_t board_lines_handled_ = 0;
    std::size_t requests_handled_ = 0;
    std::set<std::string> holds_shown_;
    std::optional<std::string> open_topup_;
    std::string typed_pending_;
    bool typing_open_ = false;

    End end_ = End::None;
    int end_status_ = 0;
};

}  // namespace plenko::sim
