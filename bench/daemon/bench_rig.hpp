#pragma once

// The daemon under measurement with its board and card reader: the real plenko-mdb as a child
// process, connected to a LineBoard and reading cards from a pseudo-terminal behind a link, so
// that the reader can be unplugged. The daemon can be ended by a signal and started again with
// the same configuration, as a supervisor would after a crash.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/daemon/line_board.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "testing/src/files/daemon_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/process/watched_program.hpp"
#include "testing/src/terminal/pluggable_card_terminal.hpp"

namespace plenko::bench {

using namespace std::chrono_literals;

// Long enough for any single step on a loaded machine.
constexpr auto kPatience = 10s;

class BenchRig {
public:
    explicit BenchRig(LineBoard::Acks acks = LineBoard::Acks::Delayed) : board(acks) {}

    // Starts the daemon against `base_url` (trusting `ca_file` for HTTPS) and completes the
    // money-format handshake; false with a message on standard error when that fails.
    [[nodiscard]] bool start(const std::string& base_url, const std::optional<std::string>& ca_file,
                             const MdbConfig& mdb) {
        const Config config{
            .ostrum = OstrumConfig{base_url, "bench-device-token"},
            .transport = TransportConfig{TransportConfig::Tcp{board.addr()}},
            .card_reader = CardReaderConfig{CardReaderKind{CardReaderKind::Serial{cards.path(), 9600}}},
            .mdb = mdb,
            .metrics = {}};
        const auto path = dir.write_file("plenko.toml", testing::to_toml(config));
        options_ = testing::WatchedProgram::Options{.binary = PLENKO_MDB_BINARY,
                                                    .environment = {{"PLENKO_CONFIG", path.string()}},
                                                    .working_directory = {}};
        if (ca_file) {
            options_.environment.emplace_back("SSL_CERT_FILE", *ca_file);
        }
        return restart();
    }

    // Starts the daemon again as start() configured it, after the last one has ended.
    [[nodiscard]] bool restart() {
        // The last daemon, killed perhaps, may have left the reader's line to itself alone.
        cards.end_exclusive_use();
        daemon = std::make_unique<testing::WatchedProgram>(options_);
        if (!board.relink(kPatience)) {
            std::fprintf(stderr, "the daemon did not start: %s\n", last_log_line().c_str());
            return false;
        }
        return true;
    }

    // Sends `signal` to the daemon and waits for its end; its status as a shell reports it, or
    // nothing when it did not end in time.
    [[nodiscard]] std::optional<int> end_daemon(int signal) {
        static_cast<void>(::kill(daemon->pid(), signal));
        return daemon->wait_for_exit(kPatience);
    }

    [[nodiscard]] std::string last_log_line() const {
        const auto texts = daemon->texts();
        return texts.empty() ? std::string("(nothing on standard error)") : texts.back();
    }

    LineBoard board;
    testing::ScratchDir dir;
    testing::PluggableCardTerminal cards =
        testing::must(testing::PluggableCardTerminal::open(dir.file("card-reader")));
    std::unique_ptr<testing::WatchedProgram> daemon;

private:
    testing::WatchedProgram::Options options_;
};

}  // namespace plenko::bench
