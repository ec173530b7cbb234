#pragma once

// The real daemon and everything around it, for its end-to-end tests, its soak and its
// benchmark: a scripted board, the fake ostrum service over loopback HTTP or HTTPS, a card
// reader on a pseudo-terminal behind a link (so that it can be unplugged), a scratch directory
// for the configuration file and the daemon itself as a child process, which can be ended by a
// signal and started again with the same configuration, as a supervisor would after a crash.
//
// Header only: the including target defines PLENKO_MDB_BINARY, the daemon's path in its build.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plenko-mdb/src/config/daemon_config.hpp"
#include "testing/src/board/scripted_board.hpp"
#include "testing/src/files/config_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/ostrum/backend_view.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/watched_program.hpp"
#include "testing/src/terminal/pluggable_card_terminal.hpp"

namespace plenko::testing {

inline const std::string kDeviceToken = "device-token-1";
inline const std::string kUid = "04A1B2C3";
// Long enough for any step of a cycle on a loaded machine with sanitizers; the waits return as
// soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(15);

class DaemonRig {
public:
    struct Options {
        ScriptedBoard::Link link = ScriptedBoard::Link::Tcp;
        MdbConfig mdb = default_mdb();
        Scheme scheme = Scheme::Http;
        ScriptedBoard::Acks acks = ScriptedBoard::Acks::Delayed;
    };

    explicit DaemonRig(ScriptedBoard::Link link = ScriptedBoard::Link::Tcp, MdbConfig mdb = default_mdb())
        : DaemonRig(Options{.link = link,
                            .mdb = std::move(mdb),
                            .scheme = Scheme::Http,
                            .acks = ScriptedBoard::Acks::Delayed}) {}
    explicit DaemonRig(const Options& options)
        : ostrum(options.scheme), board(options.link, options.acks), config(initial_config(options)) {}

    // The board confirms both settings of the money format at once.
    void answer_handshake() {
        board.answer("C,SETCONF,mdb-decimal-places=" + std::to_string(config.mdb.decimal_places),
                     {"c,SET,OK"});
        board.answer("C,SETCONF,mdb-scale-factor=" + std::to_string(config.mdb.scale_factor), {"c,SET,OK"});
    }

    // The lines of a completed handshake, as the board receives them.
    [[nodiscard]] std::vector<std::string> handshake_lines() const {
        return {"C,0", "C,SETCONF,mdb-decimal-places=" + std::to_string(config.mdb.decimal_places),
                "C,SETCONF,mdb-scale-factor=" + std::to_string(config.mdb.scale_factor)};
    }

    // Writes the configuration and starts the daemon with PLENKO_CONFIG naming it and
    // `environment` on top (and, over HTTPS, trusting the fake's CA). A daemon still running is
    // killed first.
    void start() {
        const auto path = dir.write_file("plenko.toml", to_toml(config));
        WatchedProgram::Options options{
            .binary = PLENKO_MDB_BINARY, .environment = environment, .working_directory = {}};
        options.environment.emplace_back("PLENKO_CONFIG", path.string());
        if (const std::string ca = ostrum.ca_file(); !ca.empty()) {
            options.environment.emplace_back("SSL_CERT_FILE", ca);
        }
        daemon.reset();
        // The last daemon, killed perhaps, may have left the reader's line to itself alone.
        cards.end_exclusive_use();
        daemon = std::make_unique<WatchedProgram>(options);
    }

    // Owed settlements are retried after `interval` instead of half a minute.
    void retry_settlements_after(std::chrono::milliseconds interval) {
        environment.emplace_back("PLENKO_TEST_SETTLEMENT_RETRY_MS", std::to_string(interval.count()));
    }

    // Sends `signal` to the daemon and waits for its end: its status as a shell reports it, or
    // nothing when it did not end in time.
    [[nodiscard]] std::optional<int> end_daemon(int signal) {
        static_cast<void>(::kill(daemon->pid(), signal));
        return daemon->wait_for_exit(kPatience);
    }

    // The daemon's last line on standard error, for a message.
    [[nodiscard]] std::string last_daemon_line() const {
        const auto texts = daemon->texts();
        return texts.empty() ? std::string("(nothing on standard error)") : texts.back();
    }

    // Waits until the board has received at least `count` lines and returns what it has.
    [[nodiscard]] std::vector<std::string> board_lines(std::size_t count) const {
        static_cast<void>(board.wait_until(
            [count](const std::vector<std::string>& lines) { return lines.size() >= count; }, kPatience));
        return board.received();
    }

    FakeOstrum ostrum;
    ScriptedBoard board;
    ScratchDir dir;
    PluggableCardTerminal cards = must(PluggableCardTerminal::open(dir.file("card-reader")));
    Config config;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::unique_ptr<WatchedProgram> daemon;

private:
    // The daemon's link to this rig's board, its reader on this rig's terminal.
    [[nodiscard]] Config initial_config(const Options& options) const {
        TransportConfig transport{TransportConfig::Tcp{board.addr()}};
        if (options.link == ScriptedBoard::Link::PseudoTerminal) {
            transport.link = TransportConfig::Serial{board.device_path(), 115200};
        }
        return Config{
            .ostrum = OstrumConfig{ostrum.base_url(), kDeviceToken},
            .transport = transport,
            .card_reader = CardReaderConfig{CardReaderKind{CardReaderKind::Serial{cards.path(), 9600}}},
            .mdb = options.mdb,
            .metrics = {}};
    }
};

// The first `count` elements, or all of them when there are fewer.
inline std::vector<std::string> first(const std::vector<std::string>& lines, std::size_t count) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

}  // namespace plenko::testing
