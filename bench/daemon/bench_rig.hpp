#pragma once

// The daemon under measurement with its board and card reader: the real plenko-mdb as a child
// process, connected to a LineBoard and reading cards from a pseudo-terminal.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/daemon/line_board.hpp"
#include "plenko-core/src/config.hpp"
#include "testing/src/files/daemon_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/process/watched_program.hpp"
#include "testing/src/terminal/card_terminal.hpp"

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
            .card_reader =
                CardReaderConfig{CardReaderKind{CardReaderKind::Serial{cards.device_path(), 9600}}},
            .mdb = mdb,
            .metrics = {}};
        const auto path = dir.write_file("plenko.toml", testing::to_toml(config));
        testing::WatchedProgram::Options options{.binary = PLENKO_MDB_BINARY,
                                                 .environment = {{"PLENKO_CONFIG", path.string()}},
                                                 .working_directory = {}};
        if (ca_file) {
            options.environment.emplace_back("SSL_CERT_FILE", *ca_file);
        }
        daemon = std::make_unique<testing::WatchedProgram>(options);
        if (!board.accept(kPatience) || !board.confirm_money_format(kPatience)) {
            std::fprintf(stderr, "the daemon did not start: %s\n", last_log_line().c_str());
            return false;
        }
        return true;
    }

    [[nodiscard]] std::string last_log_line() const {
        const auto texts = daemon->texts();
        return texts.empty() ? std::string("(nothing on standard error)") : texts.back();
    }

    LineBoard board;
    testing::CardTerminal cards = testing::must(testing::CardTerminal::open());
    testing::ScratchDir dir;
    std::unique_ptr<testing::WatchedProgram> daemon;
};

}  // namespace plenko::bench
