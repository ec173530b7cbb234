// plenko-mdb: the vending daemon. Loads the configuration, connects to the backend and the MDB
// interface board, agrees the money format, builds the card reader and then runs vend cycles
// until SIGTERM or SIGINT asks it to stop, which it does in order and with exit status 0. Any
// failure before the first cycle stops it with exit status 101.

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "board_link.hpp"
#include "card/factory.hpp"
#include "config.hpp"
#include "daemon_loop.hpp"
#include "log.hpp"
#include "session.hpp"
#include "settlement.hpp"
#include "stop_signals.hpp"

namespace {

using namespace plenko;

constexpr int kStartupFailure = 101;

[[noreturn]] void stop(std::string_view context, std::string_view detail) {
    log_line(std::string(context) + ": " + std::string(detail));
    std::_Exit(kStartupFailure);
}

[[noreturn]] void stop(std::string_view message) {
    log_line(std::string(message));
    std::_Exit(kStartupFailure);
}

// The configured reader, or a stop with the reader's start-up message.
std::unique_ptr<CardReader> build_reader(const CardReaderConfig& config) {
    auto reader = build_card_reader(config);
    if (!reader) {
        stop(reader.error());
    }
    return std::move(*reader);
}

}  // namespace

int main() {
    // First of all: the HTTP client may start threads, and each must inherit the blocked stop
    // signals, or a stop would end the process by the signal's default action after all.
    auto stop_signals = StopSignals::watch();
    if (!stop_signals) {
        stop("watch stop signals", stop_signals.error());
    }
    // A board or backend that hangs up must surface as a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string path = config_path_from_environment();
    const auto text = read_text_file(path);
    if (!text) {
        stop("read config.toml", text.error());
    }
    auto config = Config::from_toml_str(*text);
    if (!config) {
        stop("parse config", config.error().debug());
    }

    OstrumClient client(config->ostrum.base_url, config->ostrum.device_token);

    auto device = connect_board(config->transport, config->mdb);
    if (!device) {
        switch (device.error().step) {
            case BoardLinkFailure::Step::Open: stop("open mdb device", device.error().error.debug());
            case BoardLinkFailure::Step::MoneyFormat:
                stop("configure MDB money format", device.error().error.debug());
        }
    }

    LeftToTheBackend unsettled;
    Session session(build_reader(config->card_reader), std::move(*device), std::move(client), config->mdb,
                    *stop_signals, unsettled);
    DaemonLoop(session, config->transport, config->mdb, *stop_signals).run();
    return 0;
}
