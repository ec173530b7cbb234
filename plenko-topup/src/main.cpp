// plenko-topup: the top-up kiosk. Loads the configuration, creates the window and fills in the
// configured amounts, connects the window's callbacks to the amount channel, builds the card
// reader and the backend client, starts the worker that runs the top-up flow and then serves the
// window's event loop until the window is closed or SIGTERM, SIGINT or SIGHUP arrives.
//
// Under systemd, with standard error connected to the journal, every line becomes a native
// journal entry with its priority and fields, and the journal alone also hears of the start,
// the card reader coming and going and each top-up's end. The service manager learns that the
// kiosk is up once its first frame is on the screen, reads a status line, and is pinged from
// the event loop for its watchdog.
//
// Exit status: 0 when the event loop ends; 1 after a line "Error: ..." when the UI toolkit fails;
// 101 after a fatal start-up error. --version, --help, --check-config and --probe answer without a
// display: they are handled before the toolkit starts (cli_options.hpp).

#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QtPlugin>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/src/check/config_check.hpp"
#include "plenko-core/src/config/config_describe.hpp"
#include "plenko-core/src/ops/cli_options.hpp"
#include "plenko-core/src/ops/event_log.hpp"
#include "plenko-core/src/ops/notifier.hpp"
#include "plenko-core/src/ops/repeated_errors.hpp"
#include "plenko-core/src/os/stop_signals.hpp"
#include "plenko-topup/src/amount_channel.hpp"
#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/config.hpp"
#include "plenko-topup/src/flow.hpp"
#include "plenko-topup/src/kiosk_ui.hpp"
#include "plenko-topup/src/main_window.hpp"
#include "plenko-topup/src/money.hpp"
#include "plenko-topup/src/payment_in_flight.hpp"
#include "plenko-topup/src/probe.hpp"
#include "plenko-topup/src/service_pulse.hpp"
#include "plenko-topup/src/status_board.hpp"
#include "plenko-topup/src/topup_facts.hpp"

Q_IMPORT_QML_PLUGIN(PlenkoKioskPlugin)

namespace {

using namespace plenko;

constexpr int kStartupFailure = 101;
constexpr int kToolkitFailure = 1;

// Testing and measurement aid, not for production: when set to a number of milliseconds, the
// window closes itself that long after its first frame, so the program ends as if a person had
// closed it. The program tests and the start-up measurements use it.
constexpr const char* kQuitAfterVariable = "PLENKO_TOPUP_QUIT_AFTER_MS";

// The process ends without running static destructors: the detached worker may be inside a card
// read or a backend request at this moment, and must not find its libraries torn down under it.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// One of the lines that end the program, an error, with the step it ended in.
void log_ending(std::string line, std::string_view event) {
    EventLog::for_standard_error().write(
        LogRecord::stderr_line(std::move(line), Priority::Err).field(fields::event, event));
}

[[noreturn]] void stop(std::string_view context, std::string_view detail) {
    log_ending(std::string(context) + ": " + std::string(detail), "startup-failed");
    end_process(kStartupFailure);
}

[[noreturn]] void stop(std::string_view message) {
    log_ending(std::string(message), "startup-failed");
    end_process(kStartupFailure);
}

// The toolkit's description on one line: Qt's own messages may span several.
std::string one_line(const QString& description) {
    QStringList lines = description.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.trimmed();
    }
    lines.removeAll(QString());
    return lines.join(QLatin1Char(' ')).toStdString();
}

[[noreturn]] void toolkit_failure(const QString& description) {
    log_ending("Error: " + one_line(description), "toolkit-failed");
    end_process(kToolkitFailure);
}

Priority priority_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return Priority::Debug;
        case QtInfoMsg: return Priority::Info;
        case QtWarningMsg: return Priority::Warning;
        case QtCriticalMsg:
        case QtFatalMsg: return Priority::Err;
    }
    return Priority::Warning;
}

// Qt ends the process with abort() on a fatal message, for example when no display can be
// reached; the kiosk reports it as a toolkit failure instead of dumping core. Other messages
// go to standard error as Qt would write them, at their own priority. Qt logs from its own
// threads too; the event log keeps no state, so that is safe.
void report_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        toolkit_failure(message);
    }
    EventLog::for_standard_error().write(
        LogRecord::stderr_line(qFormatLogMessage(type, context, message).toStdString(), priority_of(type))
            .field(fields::event, "toolkit"));
}

// The configured reader, or a stop: an rc522 with the refusal alone, a serial reader that cannot
// be opened with its error.
std::unique_ptr<CardReader> build_reader(const CardReaderConfig& config) {
    auto reader = build_card_reader(config);
    if (!reader && reader.error().kind() == PlenkoError::Kind::Config) {
        stop(reader.error().text());
    }
    if (!reader) {
        stop("open serial card reader", reader.error().debug());
    }
    return std::move(*reader);
}

OstrumClient build_client(const OstrumConfig& ostrum) {
    auto client = OstrumClient::create(ostrum.base_url, ostrum.device_token);
    if (!client) {
        stop("build http client", client.error().text());
    }
    return std::move(*client);
}

// The configuration guarantees every amount fits a signed 32-bit int, which the window uses.
qint32 window_cents(std::uint64_t cents) {
    return static_cast<qint32>(cents);
}

QList<AmountStep> amount_tiles(const TopupConfig& topup) {
    QList<AmountStep> tiles;
    tiles.reserve(static_cast<qsizetype>(topup.amount_steps.size()));
    for (const std::uint64_t cents : topup.amount_steps) {
        tiles.append({QString::fromStdString(euro_label(cents)), window_cents(cents)});
    }
    return tiles;
}

std::optional<int> quit_after_ms() {
    const char* value = std::getenv(kQuitAfterVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    int ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms < 0) {
        return std::nullopt;
    }
    return ms;
}

void close_after_first_frame(QQuickWindow& window, int ms) {
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window, ms] { QTimer::singleShot(ms, &window, &QWindow::close); }, Qt::SingleShotConnection);
}

// What the kiosk uses of the file: the shared tables (its own `topup` table is checked as it loads).
ConfigProblems check_kiosk_config(const TopupAppConfig& config) {
    ConfigProblems problems = check_ostrum(config.ostrum);
    for (ConfigProblem& problem : check_card_reader(config.card_reader)) {
        problems.push_back(std::move(problem));
    }
    return problems;
}

void log_start(LogSink& log, const std::string& path, const TopupAppConfig& config) {
    log.write(LogRecord::journal_only("plenko-topup " + std::string(cli::version()) + " starting: config " +
                                          path + ", reader " + describe_card_reader(config.card_reader.kind) +
                                          ", backend " + describe_backend(config.ostrum.base_url),
                                      Priority::Info)
                  .field(fields::event, "start"));
}

// The top-up whose payment was still awaited when the kiosk was told to stop. The customer may
// have paid at the terminal; what became of the payment is the backend's to tell, under the
// key that the journal now holds.
void keep_unfinished_topup(LogSink& log, const TopupFacts& topup) {
    log.write(topup_record(topup, TopupEnd::Unconfirmed, topup_reason::kStopped));
}

// SIGTERM, SIGINT and SIGHUP end the event loop as closing the window does. A payment that is being
// polled is not waited for: its key is kept, and the worker goes with the process.
void quit_on_stop(QSocketNotifier& notifier, std::shared_ptr<const PaymentInFlight> payment,
                  std::shared_ptr<LogSink> log) {
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&notifier, payment, log] {
        // The signal stays pending, so the descriptor would report it again and again.
        notifier.setEnabled(false);
        if (const auto topup = payment->pending()) {
            keep_unfinished_topup(*log, *topup);
        }
        QCoreApplication::quit();
    });
}

// Steps from the window's creation to the end of its event loop; returns the loop's status.
int run_kiosk(TopupAppConfig config, const StopSignals& stop_signals, const std::shared_ptr<LogSink>& log) {
    // Qt reads its own options from the command line; the kiosk takes none, so it passes none.
    int qt_argc = 1;
    char program_name[] = "plenko-topup";
    char* qt_argv[] = {program_name, nullptr};
    QGuiApplication app(qt_argc, qt_argv);

    QQmlEngine engine;
    auto created = create_main_window(engine);
    if (!created) {
        toolkit_failure(created.error());
    }
    MainWindow window = std::move(*created);
    AppState& state = *window.state;

    state.set_amount_tiles(amount_tiles(config.topup));
    state.set_min_cents(window_cents(config.topup.custom_min));
    state.set_max_cents(window_cents(config.topup.custom_max));

    AmountChannel channel = make_amount_channel();
    state.set_amount_chosen_handler([sender = channel.sender](qint32 cents) {
        sender.send(cents < 0 ? 0 : static_cast<std::uint64_t>(cents));
    });
    state.set_cancel_handler([sender = channel.sender] { sender.send(std::nullopt); });

    // Made here, on the main thread, which thereby becomes the thread its updates run on.
    auto ui = std::make_unique<KioskUi>(state);
    std::unique_ptr<CardReader> reader = build_reader(config.card_reader);
    OstrumClient client = build_client(config.ostrum);

    // The worker records, the UI thread reports to the service manager.
    const auto status_board = std::make_shared<StatusBoard>();
    const ServicePulse pulse(*window.window, status_board, Notifier::from_environment());
    WorkerContext context{std::move(channel.receiver),
                          std::move(client),
                          config.topup,
                          std::move(ui),
                          std::move(reader),
                          std::make_unique<SteadyFlowClock>(),
                          FlowReport(log, status_board, config.metrics.textfile)};
    const std::shared_ptr<const PaymentInFlight> payment = context.payment;
    try {
        std::thread(flow::run, std::move(context)).detach();
    } catch (const std::system_error& error) {
        stop("failed to spawn thread", error.what());
    }

    QSocketNotifier stop_notifier(stop_signals.fd(), QSocketNotifier::Read);
    quit_on_stop(stop_notifier, payment, log);
    if (const std::optional<int> ms = quit_after_ms()) {
        close_after_first_frame(*window.window, *ms);
    }
    window.window->show();
    const int status = QGuiApplication::exec();

    // On the way out the start-up code's sending end goes first, then the window, then its engine
    // with the window's state and the bridge's target: from then on the worker's screen updates
    // are dropped. The worker itself is not told and not waited for.
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const cli::Program program{.name = "plenko-topup",
                               .summary = "The Plenko top-up kiosk: card top-ups on a touch screen.",
                               .check_config = [] { return run_config_check(&check_kiosk_config); },
                               .probe =
                                   [] {
                                       return run_kiosk_probe(std::cout,
                                                              {.config_path = config_path_from_environment(),
                                                               .card_wait = probe::kCardWait,
                                                               .service_manager = {}});
                                   }};
    if (const auto status = cli::handle_command_line(argc, argv, program)) {
        end_process(*status);
    }

    // Before anything that runs on: Qt and the worker start threads, and each must inherit the
    // blocked stop signals, or a stop would end the process by the signal's default action after
    // all.
    const auto stop_signals = StopSignals::watch();
    if (!stop_signals) {
        stop("watch stop signals", stop_signals.error());
    }
    const std::string path = config_path_from_environment();
    auto text = read_text_file(path);
    if (!text) {
        stop("read config.toml", text.error().text());
    }
    auto config = TopupAppConfig::from_toml_str(*text);
    if (!config) {
        stop("parse config", config.error().debug());
    }

    EventLog events = EventLog::for_standard_error();
    const auto log = std::make_shared<RepeatedErrors>(events);
    log_start(*log, path, *config);
    qInstallMessageHandler(report_toolkit_message);
    const int status = run_kiosk(std::move(*config), *stop_signals, log);
    log->finish();
    if (status != 0) {
        toolkit_failure(QStringLiteral("the event loop ended with status %1").arg(status));
    }
    end_process(0);
}
