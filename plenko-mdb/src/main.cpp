// plenko-mdb: the vending daemon. Loads the configuration, connects to the backend, opens the
// store of owed settlements and sends what is due before it links to the MDB interface board
// (owed money never waits for the hardware), agrees the money format, builds the card reader and
// then runs vend cycles until SIGTERM, SIGINT or SIGHUP asks it to stop, which it does in order
// and with exit status 0. Any failure before the first cycle stops it with exit status 101.
// --version, --help, --check-config, --probe and --pending answer without starting
// (cli_options.hpp).

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/src/check/config_check.hpp"
#include "plenko-core/src/ops/cli_options.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/log_line.hpp"
#include "plenko-core/src/ops/notifier.hpp"
#include "plenko-core/src/ops/repeated_errors.hpp"
#include "plenko-core/src/os/stop_signals.hpp"
#include "plenko-core/src/try.hpp"
#include "plenko-mdb/src/board_link.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-mdb/src/config/daemon_config_check.hpp"
#include "plenko-mdb/src/daemon_events.hpp"
#include "plenko-mdb/src/daemon_loop.hpp"
#include "plenko-mdb/src/daemon_monitor.hpp"
#include "plenko-mdb/src/probe.hpp"
#include "plenko-mdb/src/session.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/src/settlement_stores.hpp"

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

// The retry interval of owed settlements, shortened only by the end-to-end tests, which could
// not otherwise wait for a retry in a few seconds. Not a setting: operators have no reason to
// change it.
std::chrono::milliseconds settlement_retry_interval() {
    const char* text = std::getenv("PLENKO_TEST_SETTLEMENT_RETRY_MS");
    if (text == nullptr) {
        return kSettlementRetryInterval;
    }
    const std::string_view digits(text);
    unsigned millis = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) {
        return kSettlementRetryInterval;
    }
    return std::chrono::milliseconds(millis);
}

std::optional<std::string> store_path(const Config& config) {
    return settlement_store_path(config.mdb.pending_settlements, std::getenv("STATE_DIRECTORY"));
}

// --pending: what the store holds, read without taking it from a running daemon. The first line
// names the store and the count; then one line per settlement, oldest first.
int list_pending() {
    const std::string path = config_path_from_environment();
    const auto text = read_text_file(path);
    if (!text) {
        write_standard_error(path + ": " + text.error().text() + "\n");
        return kStartupFailure;
    }
    const auto config = Config::from_toml_str(*text);
    if (!config) {
        write_standard_error(path + ": " + config.error().display() + "\n");
        return kStartupFailure;
    }
    const auto store = store_path(*config);
    if (!store) {
        std::printf("pending settlements in memory only: only the running daemon knows them\n");
        return 0;
    }
    const auto owed = SqliteSettlementStore::read(*store);
    if (!owed) {
        write_standard_error(owed.error().display() + "\n");
        return kStartupFailure;
    }
    std::printf("%s: %zu owed\n", store->c_str(), owed->size());
    const std::int64_t now = std::time(nullptr);
    for (const PendingSettlement& settlement : *owed) {
        const auto field = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
        std::printf("%s %s item %s amount %s age %lld s attempts %u\n",
                    std::string(settlement_kind_name(settlement.kind)).c_str(), settlement.uuid.c_str(),
                    field(settlement.item).c_str(), field(settlement.amount).c_str(),
                    static_cast<long long>(std::max<std::int64_t>(0, now - settlement.kept_at)),
                    settlement.attempts);
    }
    return 0;
}

// The file's tables, then the store the daemon would keep owed settlements in.
Result<ConfigProblems> check_daemon_setup(std::string_view text) {
    PLENKO_TRY(config, Config::from_toml_str(text));
    ConfigProblems problems = check_daemon_config(config);
    if (const auto store = store_path(config)) {
        if (auto problem = SqliteSettlementStore::problem(*store)) {
            problems.push_back({"mdb.pending_settlements", std::move(*problem)});
        }
    }
    return problems;
}

}  // namespace

int main(int argc, char** argv) {
    const cli::Program program{
        .name = "plenko-mdb",
        .summary = "The Plenko vending daemon: cashless card payments at an MDB vending machine.",
        .check_config = [] { return run_config_check(check_daemon_setup); },
        .probe =
            [] {
                return run_daemon_probe(std::cout, {.config_path = config_path_from_environment(),
                                                    .card_wait = probe::kCardWait,
                                                    .service_manager = {}});
            },
        .own_flags = {{.name = "--pending",
                       .help =
                           "  --pending       list the settlements owed to the backend that the store holds\n"
                           "                  (kind, UUID, item, amount, age, attempts); exit status 0\n",
                       .answer = list_pending}}};
    if (const auto status = cli::handle_command_line(argc, argv, program)) {
        return *status;
    }

    EventLog events = EventLog::for_standard_error();
    RepeatedErrors log(events);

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
    const std::optional<std::string> settlement_store = store_path(*config);
    const std::string store_description = describe_settlement_store(settlement_store);
    log.write(start_record({.version = cli::version(),
                            .config_path = path,
                            .config = *config,
                            .settlement_store = store_description}));

    auto client = OstrumClient::create(config->ostrum.base_url, config->ostrum.device_token);
    if (!client) {
        stop(log, "build http client", client.error().text());
    }
    // The monitor reports the age of what is owed; the queue that knows it is loaded through the
    // monitor, which reports a store it had to set aside.
    const SettlementQueue* owed_queue = nullptr;
    DaemonMonitor monitor(log, Notifier::from_environment(), config->metrics.textfile, [&owed_queue] {
        return owed_queue != nullptr ? owed_queue->oldest_kept_at() : std::nullopt;
    });

    auto store = open_settlement_store(settlement_store);
    if (!store) {
        stop(log, "open pending settlements", store.error().debug());
    }
    if (const auto& set_aside = store->set_aside) {
        monitor.settlement_store_set_aside(set_aside->path, set_aside->moved_to, set_aside->reason);
    }
    auto pending =
        SettlementQueue::load(std::move(store->store), Moment::current, settlement_retry_interval());
    if (!pending) {
        stop(log, "open pending settlements", pending.error().debug());
    }
    owed_queue = &*pending;
    SettlementRounds settlements(*pending, monitor, settle_through(*client), *stop_signals);
    // Owed money never waits for the hardware: the board may be off for hours, and a board that
    // cannot be opened ends this start.
    settlements.while_idle();
    if (stop_signals->requested()) {
        settlements.at_stop();
        return 0;
    }

    auto device = connect_board(config->transport, config->mdb, stop_signals->fd());
    // A stop while the board is being reached is an orderly one: nothing is offered or owed yet.
    if (!device && stop_signals->requested()) {
        return 0;
    }
    if (!device) {
        switch (device.error().step) {
            case BoardLinkFailure::Step::Open: stop(log, "open mdb device", device.error().error.debug());
            case BoardLinkFailure::Step::MoneyFormat:
                stop(log, "configure MDB money format", device.error().error.debug());
        }
    }

    auto reader = build_reader(log, config->card_reader);
    Session session(*reader, *device, *client, config->mdb, *stop_signals, *pending,
                    [&monitor] { monitor.alive(); });
    monitor.ready(pending->count());
    DaemonLoop(session, *device, *reader, settlements, monitor, config->transport, config->mdb, *stop_signals)
        .run();
    return 0;
}
