#pragma once

// The running simulator: the scripted board on a loopback TCP port, the fake ostrum service
// over HTTPS with a private CA, the card reader's pseudo-terminal, the configuration file for
// the programs, and optionally the program itself as a child process. One loop on the main
// thread takes everything that happens (board lines, backend requests, the program's log,
// typed customers, signals, the end of a fault) in order, hands it to the player, carries out
// the faults the player begins, and writes the transcript. Once the scripted customers are
// done it waits, for a bounded time, until the backend holds no open reservation.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "testing/src/board/scripted_board.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/child_program.hpp"
#include "tools/plenko-sim/src/options.hpp"
#include "tools/plenko-sim/src/player.hpp"
#include "tools/plenko-sim/src/reader_device.hpp"
#include "tools/plenko-sim/src/scenario.hpp"
#include "tools/plenko-sim/src/transcript.hpp"

namespace plenko::sim {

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

    Simulator(Options options, Scenario scenario, UniqueFd signals,
              std::optional<testing::ScratchDir> scratch, ReaderDevice reader, std::string device_token);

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
    // "backend <trouble>" as a scenario states it, lasting until "backend ok".
    void on_typed_backend_trouble(std::string_view line);
    void on_typed_line(std::string_view line);
    void show_ledger(std::vector<std::string> changes = {});
    // Reports the top-up the kiosk is paying for once the backend has settled it.
    void check_topup();
    // The reservations the backend still holds open, one description each.
    [[nodiscard]] std::vector<std::string> open_holds() const;
    // Once the scripted customers are done: the run ends, or waits for the open holds first.
    void start_settling();
    // While waiting: ends the run once nothing is held any more, or when the wait is over.
    void check_settled();
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_timer() const;
    void end(End how, int status);
    [[nodiscard]] int finish_run();

    // PlayerActions
    void send_to_board(const std::string& line) override;
    void present_card(const Customer& customer) override;
    void customer_finished(const Customer& customer) override;
    void begin_fault(const ScenarioFault& fault) override;
    void end_fault(const ScenarioFault& fault) override;

    Options options_;
    Scenario scenario_;
    UniqueFd signals_;
    std::string device_token_;
    std::string program_name_;

    testing::FakeOstrum ostrum_;
    testing::ScriptedBoard board_;
    // The configuration without --write-config, and the reader's link when it may be unplugged.
    std::optional<testing::ScratchDir> scratch_;
    ReaderDevice reader_;
    std::string config_path_;

    Transcript transcript_;
    Player player_;
    std::optional<ChildProgram> program_;

    UniqueFd wakeup_;
    std::atomic<bool> watching_{false};
    std::thread board_watcher_;
    std::thread ostrum_watcher_;

    std::size_t board_lines_handled_ = 0;
    std::size_t requests_handled_ = 0;
    // Each reservation with its state as the ledger last showed it.
    std::map<std::string, testing::ReservationState> holds_shown_;
    std::optional<std::string> open_topup_;
    // While the simulator waits for the open holds to be settled: until when.
    std::optional<std::chrono::steady_clock::time_point> settle_deadline_;
    std::string typed_pending_;
    bool typing_open_ = false;

    End end_ = End::None;
    int end_status_ = 0;
};

}  // namespace plenko::sim
