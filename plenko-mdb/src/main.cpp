// plenko-mdb: the vending daemon. Loads the configuration, connects to the backend and the MDB
// interface board, agrees the money format, builds the card reader and then runs vend cycles
// until SIGTERM or SIGINT asks it to stop, which it does in order and with exit status 0. Any
// failure before the first cycle stops it with exit status 101.
// --version, --help and --check-config answer without starting (cli_options.hpp).

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/src/check/config_check.hpp"
#include "plenko-core/src/cli_options.hpp"
#include "plenko-core/src/config.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/notifier.hpp"
#include "plenko-core/src/stop_signals.hpp"
#include "plenko-mdb/src/board_link.hpp"
#include "plenko-mdb/src/daemon_events.hpp"
#include "plenko-mdb/src/daemon_loop.hpp"
#include "plenko-mdb/src/daemon_monitor.hpp"
#include "plenko-mdb/src/pending_settlements.hpp"
#include "plenko-mdb/src/session.hpp"
#include "plenko-mdb/src/sqlite_settlement_store.hpp"

namespace {

using namespace plenko;

constexpr int kStartupFailure = 101;

// A stop's message is one of the lines standard error carries, and an error in the journal.
[[noreturn]] void stop(LogSink& log, std::string message) {
    log.write(LogRecord::stderr_line(std::move(message), Priority::Err).field(fields::event, "stop"));
    std::_Exit(kStartupFailure);
}

[[noreturn]] void stop(LogSink& log, std::string_view context, std::string_view detail) {
    stop(log, std::string(context) + ": " + std::string(detail));
}

// The configured reader, or a stop: an rc522 with the refusal alone, a serial reader that cannot
// be opened with its error.
std::unique_ptr<CardReader> build_reader(LogSink& log, const CardReaderConfig& config) {
    auto reader = build_card_reader(config);
    if (!reader && reader.error().kind() == PlenkoError::Kind::Config) {
        stop(log, reader.error().text());
    }
    if (!reader) {
        stop(log, "open serial card reader", reader.error().debug());
    }
    return std::move(*reader);
}

}  // namespace

int main(int argc, char** argv) {
    const cli::Program program{
        .name = "plenko-mdb",
        .summary = "The Plenko vending daemon: cashless card payments at an MDB vending machine.",
        .check_config = [] { return run_config_check(&check_daemon_config); }};
    if (const auto status = cli::handle_command_line(argc, argv, program)) {
        return *status;
    }

    EventLog log = EventLog::for_standard_error();

    // Before anything that runs on: the HTTP client may start threads, and each must inherit the
    // blocked stop signals, or a stop would end the process by the signal's default action after
    // all.
    auto stop_signals = StopSignals::watch();
    if (!stop_signals) {
        stop(log, "watch stop signals", stop_signals.error());
    }
    // A board or backend that hangs up must surface as a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string path = config_path_from_environment();
    const auto text = read_text_file(path);
    if (!text) {
        stop(log, "read config.toml", text.error().text());
    }
    auto config = Config::from_toml_str(*text);
    if (!config) {
        stop(log, "parse config", config.error().debug());
    }
    log.write(start_record({.version = cli::version(), .config_path = path, .config = *config}));

    auto client = OstrumClient::create(config->ostrum.base_url, config->ostrum.device_token);
    if (!client) {
        stop(log, "build http client", client.error().text());
    }

    // Before the board: settlements kept by an earlier run are due at once, and a store that
    // cannot be opened is a fault of this device's set-up, found best before anything moves.
    auto store = open_settlement_store(config->mdb.pending_settlements);
    if (!store) {
        stop(log, "open pending settlements", store.error().debug());
    }
    auto pending = PendingSettlements::load(std::move(*store));
    if (!pending) {
        stop(log, "open pending settlements", pending.error().debug());
    }

    auto device = connect_board(config->transport, config->mdb);
    if (!device) {
        switch (device.error().step) {
            case BoardLinkFailure::Step::Open: stop(log, "open mdb device", device.error().error.debug());
            case BoardLinkFailure::Step::MoneyFormat:
                stop(log, "configure MDB money format", device.error().error.debug());
        }
    }

    auto reader = build_reader(log, config->card_reader);
    DaemonMonitor monitor(log, Notifier::from_environment(), config->metrics.textfile,
                          [&pending = *pending] { return pending.oldest_kept_at(); });
    Session session(std::move(reader), std::move(*device), std::move(*client), config->mdb, *stop_signals,
                    *pending, [&monitor] { monitor.alive(); });
    monitor.ready(pending->count());
    DaemonLoop(session, *pending, monitor, config->transport, config->mdb, *stop_signals).run();
    return 0;
}
