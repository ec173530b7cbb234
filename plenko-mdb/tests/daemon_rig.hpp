#pragma once

// Everything one end-to-end test of the daemon needs: a scripted board, the fake ostrum
// service over loopback HTTP, a card reader on a pseudo-terminal, a scratch directory for the
// configuration file and the daemon itself as a child process.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "plenko-core/src/config.hpp"
#include "testing/src/board/scripted_board.hpp"
#include "testing/src/files/daemon_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/watched_program.hpp"
#include "testing/src/terminal/card_terminal.hpp"

namespace plenko::test {

using namespace std::chrono_literals;
using namespace plenko::testing;

inline const std::string kDeviceToken = "device-token-1";
inline const std::string kUid = "04A1B2C3";
// Long enough for any step of a cycle on a loaded machine with sanitizers; the waits return as
// soon as their condition holds.
constexpr auto kPatience = 15s;

// The usual money format and generous waits, so that no time-out ends a session by accident.
inline MdbConfig default_mdb() {
    return MdbConfig{.scale_factor = 1,
                     .decimal_places = 2,
                     .session_timeout_secs = 3,
                     .commit_max_retries = 2,
                     .pending_settlements = std::nullopt};
}

class DaemonRig {
public:
    explicit DaemonRig(ScriptedBoard::Link link = ScriptedBoard::Link::Tcp, MdbConfig mdb = default_mdb())
        : board(link), config(initial_config(link, mdb)) {}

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

    // Writes the configuration and starts the daemon with PLENKO_CONFIG naming it, and
    // `environment` on top.
    void start() {
        const auto path = dir.write_file("plenko.toml", to_toml(config));
        auto variables = environment;
        variables.emplace_back("PLENKO_CONFIG", path.string());
        daemon = std::make_unique<WatchedProgram>(WatchedProgram::Options{
            .binary = PLENKO_MDB_BINARY, .environment = std::move(variables), .working_directory = {}});
    }

    // Owed settlements are retried after `interval` instead of half a minute.
    void retry_settlements_after(std::chrono::milliseconds interval) {
        environment.emplace_back("PLENKO_TEST_SETTLEMENT_RETRY_MS", std::to_string(interval.count()));
    }

    // Waits until the board has received at least `count` lines and returns what it has.
    [[nodiscard]] std::vector<std::string> board_lines(std::size_t count) const {
        static_cast<void>(board.wait_until(
            [count](const std::vector<std::string>& lines) { return lines.size() >= count; }, kPatience));
        return board.received();
    }

    FakeOstrum ostrum{Scheme::Http};
    ScriptedBoard board;
    CardTerminal cards = must(CardTerminal::open());
    ScratchDir dir;
    Config config;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::unique_ptr<WatchedProgram> daemon;

private:
    // The daemon's link to this rig's board, its reader on this rig's terminal.
    [[nodiscard]] Config initial_config(ScriptedBoard::Link link, const MdbConfig& mdb) const {
        TransportConfig transport{TransportConfig::Tcp{board.addr()}};
        if (link == ScriptedBoard::Link::PseudoTerminal) {
            transport.link = TransportConfig::Serial{board.device_path(), 115200};
        }
        return Config{.ostrum = OstrumConfig{ostrum.base_url(), kDeviceToken},
                      .transport = transport,
                      .card_reader =
                          CardReaderConfig{CardReaderKind{CardReaderKind::Serial{cards.device_path(), 9600}}},
                      .mdb = mdb,
                      .metrics = {}};
    }
};

// The first `count` elements, or all of them when there are fewer.
inline std::vector<std::string> first(const std::vector<std::string>& lines, std::size_t count) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

inline bool is_uuid_v4(const std::string& text) {
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, pattern);
}

// The requests as "METHOD /path?query body", with the vend's UUID (taken from the first
// reserve) written as <uuid>, so that a table can state them exactly and a request naming any
// other UUID stands out.
struct BackendView {
    std::vector<std::string> requests;
    std::optional<std::string> uuid;
};

inline BackendView backend_view(const std::vector<RecordedRequest>& requests) {
    BackendView view;
    for (const RecordedRequest& request : requests) {
        if (!view.uuid && request.endpoint == Endpoint::Reserve) {
            const auto body = request.json_body();
            if (body.is_object() && body.contains("uuid") && body["uuid"].is_string()) {
                view.uuid = body["uuid"].get<std::string>();
            }
        }
    }
    for (const RecordedRequest& request : requests) {
        std::string text = request.method + " " + request.path;
        if (!request.query.empty()) {
            text += "?" + request.query;
        }
        if (!request.body.empty()) {
            text += " " + request.body;
        }
        if (view.uuid) {
            for (auto at = text.find(*view.uuid); at != std::string::npos; at = text.find(*view.uuid)) {
                text.replace(at, view.uuid->size(), "<uuid>");
            }
        }
        view.requests.push_back(std::move(text));
    }
    return view;
}

}  // namespace plenko::test
