// The program plenko-topup itself, run as a child process: its exit statuses and messages at
// start-up, and a prompt, clean end when its window closes, also while the worker thread is
// inside a backend request.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-topup/tests/kiosk/kiosk_taps.hpp"
#include "testing/src/files/config_toml.hpp"
#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/must.hpp"
#include "testing/src/notify/notify_listener.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"
#include "testing/src/process/run_program.hpp"
#include "testing/src/screen/vnc_pointer.hpp"
#include "testing/src/terminal/card_terminal.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;

const CardReaderConfig kRc522{CardReaderKind{CardReaderKind::Rc522{}}};

constexpr const char* kProgram = PLENKO_TOPUP_PROGRAM;

enum class Display { Offscreen, Missing };

// The program in `dir`, with nothing of the test's own environment that would change its
// start-up. Variables set later in `environment` win over these.
ChildOptions launch_in(const ScratchDir& dir, Display display) {
    ChildOptions launch;
    launch.binary = kProgram;
    launch.working_directory = dir.path().string();
    launch.environment = {
        // Qt warns on standard error when it has no runtime directory; the tests read that stream.
        {"XDG_RUNTIME_DIR", dir.path().string()},
        {"PLENKO_CONFIG", std::nullopt},
        {"PLENKO_TOPUP_QUIT_AFTER_MS", std::nullopt},
        {"NOTIFY_SOCKET", std::nullopt},
        {"WATCHDOG_USEC", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", display == Display::Offscreen ? "offscreen" : "xcb"},
    };
    return launch;
}

std::string last_line(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const auto start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

enum class Stderr { Exactly, LastLineStartsWith, Empty };

struct StartCase {
    const char* name;
    std::optional<std::string> config;  // written as kiosk.toml; nothing: no file at all
    bool config_from_variable;          // else config.toml in the working directory
    Display display;
    bool quit_after_first_frame;
    int exit_status;
    Stderr check;
    std::string expected;
};

TEST(ProgramTest, StartUpEndsWithTheDocumentedStatusAndMessage) {
    const StartCase cases[] = {
        {"configured file missing", std::nullopt, true, Display::Offscreen, false, 101,
         Stderr::LastLineStartsWith, "read config.toml: "},
        {"config.toml missing from the working directory", std::nullopt, false, Display::Offscreen, false,
         101, Stderr::LastLineStartsWith, "read config.toml: "},
        {"custom_min above custom_max, checked before any window",
         to_toml(KioskToml{.topup = {.amount_steps = "[]", .custom_min = "500", .custom_max = "100"}}), true,
         Display::Missing, false, 101, Stderr::Exactly,
         "parse config: Config(\"topup.custom_min (500) must not exceed topup.custom_max (100)\")\n"},
        {"rc522 reader", to_toml(KioskToml{.card_reader = kRc522}), true, Display::Offscreen, false, 101,
         Stderr::Exactly, "rc522 reader configured but binary built without the 'rc522' feature\n"},
        {"serial reader that cannot be opened",
         to_toml(KioskToml{.card_reader = serial_card_reader("/nonexistent/ttyCARD")}), true,
         Display::Offscreen, false, 101, Stderr::LastLineStartsWith,
         "open serial card reader: Transport(\"serial card reader open failed: "},
        {"no display", to_toml(KioskToml{}), true, Display::Missing, false, 1, Stderr::LastLineStartsWith,
         "Error: "},
        {"mock reader, window closed", to_toml(KioskToml{}), true, Display::Offscreen, true, 0, Stderr::Empty,
         ""},
        {"config.toml from the working directory", to_toml(KioskToml{}), false, Display::Offscreen, true, 0,
         Stderr::Empty, ""},
        {"no amount tiles",
         to_toml(KioskToml{.topup = {.amount_steps = "[]", .custom_min = "1", .custom_max = "1"}}), true,
         Display::Offscreen, true, 0, Stderr::Empty, ""},
    };
    for (const StartCase& start : cases) {
        SCOPED_TRACE(start.name);
        const ScratchDir dir;
        ChildOptions launch = launch_in(dir, start.display);
        const std::string file_name = start.config_from_variable ? "kiosk.toml" : "config.toml";
        if (start.config) {
            dir.write_file(file_name, *start.config);
        }
        if (start.config_from_variable) {
            launch.environment.emplace_back("PLENKO_CONFIG", dir.file(file_name).string());
        }
        if (start.quit_after_first_frame) {
            launch.environment.emplace_back("PLENKO_TOPUP_QUIT_AFTER_MS", "0");
        }

        const ProgramRun run = run_program(launch);
        ASSERT_FALSE(run.timed_out) << run.standard_error;
        ASSERT_TRUE(run.exit_code().has_value()) << run.ending() << "\n" << run.standard_error;
        EXPECT_EQ(*run.exit_code(), start.exit_status) << run.standard_error;
        switch (start.check) {
            case Stderr::Exactly: EXPECT_EQ(run.standard_error, start.expected); break;
            case Stderr::LastLineStartsWith:
                EXPECT_EQ(last_line(run.standard_error).rfind(start.expected, 0), 0u) << run.standard_error;
                break;
            case Stderr::Empty: EXPECT_EQ(run.standard_error, ""); break;
        }
    }
}

TEST(ProgramTest, ConfigurationPathThatIsADirectoryStopsWithTheReadError) {
    const ScratchDir dir;
    ChildOptions launch = launch_in(dir, Display::Offscreen);
    launch.environment.push_back({"PLENKO_CONFIG", dir.path().string()});

    const ProgramRun run = run_program(launch);
    ASSERT_EQ(run.exit_code(), 101) << run.ending() << "\n" << run.standard_error;
    EXPECT_EQ(run.standard_error, "read config.toml: Is a directory (os error 21)\n");
}

// Outside text in a log line: the backend refuses the card's balance with a text of two lines
// and a byte that is not UTF-8, and each refusal is still one line on standard error. The card
// comes from a Proxmark3 client played by a script, which reads it on every poll.
TEST(ProgramTest, ABackendTextOfTwoLinesIsLoggedAsOneLine) {
    const ScratchDir dir;
    FakeOstrum ostrum(Scheme::Http);
    ostrum.fail_always(Endpoint::Balance, Fault::respond(422, "card blocked\nsee office \xff", "text/plain"));
    const std::filesystem::path client = dir.write_file("pm3", "#!/bin/sh\necho '[+] UID: 04 A1 B2 C3'\n");
    std::filesystem::permissions(client, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    ChildOptions launch = launch_in(dir, Display::Offscreen);
    const KioskToml config{
        .ostrum = {ostrum.base_url(), "kiosk-token"},
        .card_reader = {CardReaderKind{CardReaderKind::Proxmark3{"/dev/null", client.string()}}}};
    launch.environment.push_back({"PLENKO_CONFIG", dir.write_file("kiosk.toml", to_toml(config)).string()});
    // Time for a few refusals, one a second after the first.
    launch.environment.push_back({"PLENKO_TOPUP_QUIT_AFTER_MS", "1500"});

    const ProgramRun run = run_program(launch);
    ASSERT_EQ(run.exit_code(), 0) << run.ending() << "\n" << run.standard_error;
    const std::string line = R"(topup error: api: unprocessable: card blocked\nsee office \xff)";
    ASSERT_TRUE(run.standard_error.starts_with(line + "\n")) << run.standard_error;
    std::string rest = run.standard_error;
    while (rest.starts_with(line + "\n")) {
        rest.erase(0, line.size() + 1);
    }
    EXPECT_EQ(rest, "") << run.standard_error;
}

// A backend that takes connections and never answers, so a request to it stays in flight until
// the client's own time-out.
class SilentBackend {
public:
    SilentBackend() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { serve(); });
    }
    ~SilentBackend() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        if (connection_ >= 0) {
            ::close(connection_);
        }
    }
    SilentBackend(const SilentBackend&) = delete;
    SilentBackend& operator=(const SilentBackend&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // The request line the kiosk sent, once it has arrived.
    [[nodiscard]] std::string request_start() const { return received_ ? request_ : std::string(); }

private:
    void serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        connection_ = connection;
        std::array<char, 512> buffer{};
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            request_.assign(buffer.data(), static_cast<std::size_t>(got));
            request_ = request_.substr(0, request_.find('\r'));
            received_ = true;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int connection_ = -1;
    std::string request_;
    std::atomic<bool> received_{false};
    std::thread acceptor_;
};

// A serial card reader whose line already holds a card, so the worker's first poll finds the
// card and goes on to ask the backend for its balance.
CardTerminal reader_with_a_card() {
    CardTerminal cards = must(CardTerminal::open());
    if (const auto presented = cards.present("04A1B2C3"); !presented) {
        ADD_FAILURE() << "cannot present the card: " << presented.error();
    }
    return cards;
}

// The kiosk on the offscreen platform, with a serial card reader on the pseudo-terminal `cards`
// and the backend given.
ChildOptions launch_with(const ScratchDir& dir, const CardTerminal& cards, const SilentBackend& backend) {
    ChildOptions launch = launch_in(dir, Display::Offscreen);
    launch.environment.emplace_back(
        "PLENKO_CONFIG",
        dir.write_file("kiosk.toml",
                       to_toml(KioskToml{
                           .ostrum = {"http://127.0.0.1:" + std::to_string(backend.port()), "kiosk-token"},
                           .card_reader = serial_card_reader(cards.device_path())}))
            .string());
    return launch;
}

// Ended by itself with status 0, without a word.
void expect_a_quiet_end(const ProgramRun& run) {
    ASSERT_FALSE(run.timed_out) << run.standard_error;
    ASSERT_TRUE(run.exit_code().has_value()) << run.ending() << "\n" << run.standard_error;
    EXPECT_EQ(*run.exit_code(), 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
}

TEST(ProgramTest, ClosingTheWindowEndsTheProgramAtOnceWhileABackendRequestIsInFlight) {
    const ScratchDir dir;
    SilentBackend backend;
    ASSERT_NE(backend.port(), 0);
    const CardTerminal cards = reader_with_a_card();

    ChildOptions launch = launch_with(dir, cards, backend);
    // Long enough for the worker to be inside the balance request when the window closes, which
    // the backend's record of the request confirms below; well short of the client's 10 s limit.
    launch.environment.emplace_back("PLENKO_TOPUP_QUIT_AFTER_MS", "1000");

    const ProgramRun run = run_program(launch);
    expect_a_quiet_end(run);
    EXPECT_EQ(backend.request_start(), "GET /balance?uid=04A1B2C3 HTTP/1.1")
        << "the worker was not inside the backend request when the window closed";
    // Joining the worker would have taken until the client's 10 s request limit.
    EXPECT_LT(run.elapsed, std::chrono::seconds(9));
    std::printf(
        "[ figures  ] program ended %lld ms after start, with the quit at 1000 ms after the first frame\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count()));
}

// The flags answer before the toolkit starts: no display is needed and no window opens.
TEST(ProgramTest, FlagsAnswerWithoutADisplay) {
    const std::string example_reader = "/dev/ttyUSB0";  // the card reader of examples/plenko.toml
    const bool example_sound = std::filesystem::exists(example_reader);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> config;  // nothing: the shipped example
        int exit_status;
        std::string standard_output;  // "<config>" stands for the configuration's path
        std::string standard_error;   // only its beginning for the usage
    } cases[] = {
        {"version", {"--version"}, to_toml(KioskToml{}), 0, "plenko-topup " PLENKO_EXPECTED_VERSION "\n", ""},
        {"unknown option",
         {"--fullscreen"},
         to_toml(KioskToml{}),
         2,
         "",
         "plenko-topup: unrecognised arguments: --fullscreen\nUsage: plenko-topup [--check-config | --probe "
         "| "
         "--version | --help]\n"},
        {"sound configuration", {"--check-config"}, to_toml(KioskToml{}), 0, "<config>: OK\n", ""},
        {"the kiosk's own checks",
         {"--check-config"},
         to_toml(KioskToml{.topup = {.amount_steps = "[]", .custom_min = "500", .custom_max = "100"}}),
         101,
         "",
         "<config>: config error: topup.custom_min (500) must not exceed topup.custom_max (100)\n"},
        {"a zero amount",
         {"--check-config"},
         to_toml(KioskToml{.topup = {.amount_steps = "[0, 500]", .custom_min = "0", .custom_max = "1000"}}),
         101,
         "",
         "<config>: config error: topup.custom_min must be at least 1\n"},
        {"the shared tables' checks",
         {"--check-config"},
         to_toml(KioskToml{.ostrum = {"kiosk.example.org", "kiosk-token"}, .card_reader = kRc522}),
         101,
         "",
         "<config>: ostrum.base_url: \"kiosk.example.org\" has no scheme; it must begin with https:// (or "
         "http://)\n"
         "<config>: card_reader.kind: rc522 reader configured but binary built without the 'rc522' "
         "feature\n"},
        {"the shipped example, sound but for the reader's device",
         {"--check-config"},
         std::nullopt,
         example_sound ? 0 : 101,
         example_sound ? "<config>: OK\n" : "",
         example_sound ? "" : "<config>: card_reader.kind.serial.path: /dev/ttyUSB0 does not exist\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        ChildOptions launch = launch_in(dir, Display::Missing);
        launch.arguments = c.arguments;
        const std::string path = c.config ? dir.write_file("kiosk.toml", *c.config).string()
                                          : std::string(PLENKO_SOURCE_DIR "/examples/plenko.toml");
        launch.environment.emplace_back("PLENKO_CONFIG", path);
        const auto filled = [&path](std::string text) {
            for (auto at = text.find("<config>"); at != std::string::npos; at = text.find("<config>")) {
                text.replace(at, 8, path);
            }
            return text;
        };

        const ProgramRun run = run_program(launch);
        ASSERT_FALSE(run.timed_out) << run.standard_error;
        ASSERT_TRUE(run.exit_code().has_value()) << run.ending() << "\n" << run.standard_error;
        EXPECT_EQ(*run.exit_code(), c.exit_status) << run.standard_error;
        EXPECT_EQ(run.standard_output, filled(c.standard_output));
        const std::string error_start = filled(c.standard_error);
        EXPECT_EQ(run.standard_error.substr(0, error_start.size()), error_start);
        if (c.standard_error.empty()) {
            EXPECT_EQ(run.standard_error, "");
        }
    }
}

// SIGTERM ends the kiosk as closing its window does: at once, with status 0 and without a word,
// also while the worker is inside a backend request.
TEST(ProgramTest, StopSignalEndsTheProgramAtOnceWhileABackendRequestIsInFlight) {
    const ScratchDir dir;
    SilentBackend backend;
    ASSERT_NE(backend.port(), 0);
    const CardTerminal cards = reader_with_a_card();

    std::atomic<bool> signalled = false;
    const auto stop_once_asked = [&backend, &signalled](pid_t pid) {
        // The request shows that the kiosk is up, its stop signals long since blocked.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (backend.request_start().empty() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!backend.request_start().empty()) {
            signalled = ::kill(pid, SIGTERM) == 0;
        }
    };

    const ProgramRun run = run_program(launch_with(dir, cards, backend), stop_once_asked);
    ASSERT_TRUE(signalled) << "the worker never asked for the balance\n" << run.standard_error;
    expect_a_quiet_end(run);
}

// Under systemd the service manager hears that the kiosk is up once its window has drawn its
// first frame, then reads its status line and is pinged from the event loop, again and again.
TEST(ProgramTest, TellsTheServiceManagerItIsUpAndPingsItsWatchdog) {
    const ScratchDir dir;
    NotifyListener listener = must(NotifyListener::bind(dir.file("notify.socket")));
    ChildOptions launch = launch_in(dir, Display::Offscreen);
    launch.environment.emplace_back("PLENKO_CONFIG",
                                    dir.write_file("kiosk.toml", to_toml(KioskToml{})).string());
    launch.environment.emplace_back("NOTIFY_SOCKET", listener.path().string());
    launch.environment.emplace_back("WATCHDOG_USEC", "2000000");

    std::vector<std::string> messages;
    const auto stop_after_two_pings = [&listener, &messages](pid_t pid) {
        int pings = 0;
        while (pings < 2) {
            const auto message = listener.next(std::chrono::seconds(20));
            if (!message) {
                break;
            }
            messages.push_back(*message);
            pings += *message == "WATCHDOG=1" ? 1 : 0;
        }
        ::kill(pid, SIGTERM);
    };
    const ProgramRun run = run_program(launch, stop_after_two_pings);
    expect_a_quiet_end(run);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "READY=1",
                            "STATUS=reader connected \xC2\xB7 backend not asked yet \xC2\xB7 no top-up yet",
                            "WATCHDOG=1",
                            "WATCHDOG=1",
                        }));
}

// What the service manager's socket received, each message with the moment it arrived.
class NotifyRecord {
public:
    using Clock = std::chrono::steady_clock;
    struct Message {
        Clock::time_point at;
        std::string text;
    };

    explicit NotifyRecord(NotifyListener& listener)
        : receiver_([this, &listener] {
              while (!done_) {
                  if (auto message = listener.next(std::chrono::milliseconds(50))) {
                      const std::lock_guard lock(mutex_);
                      messages_.push_back({Clock::now(), std::move(*message)});
                  }
              }
          }) {}
    ~NotifyRecord() { finish(); }
    NotifyRecord(const NotifyRecord&) = delete;
    NotifyRecord& operator=(const NotifyRecord&) = delete;

    void finish() {
        done_ = true;
        if (receiver_.joinable()) {
            receiver_.join();
        }
    }
    [[nodiscard]] std::vector<Message> messages() const {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    [[nodiscard]] bool wait_for(const std::string& text, std::chrono::seconds patience) const {
        const auto give_up = Clock::now() + patience;
        while (Clock::now() < give_up) {
            const auto seen = messages();
            if (std::any_of(seen.begin(), seen.end(), [&text](const Message& m) { return m.text == text; })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::atomic<bool> done_ = false;
    std::thread receiver_;
};

// A watchdog of 2 s through every phase of a top-up, as a customer goes through them on the
// screen: the pings come at least every half interval, also while a new screen is drawn and
// while the worker waits for the backend. Each phase is held for a few seconds to give the
// pings room to drift.
TEST(ProgramTest, PingsTheWatchdogAtLeastEveryHalfIntervalInEveryPhase) {
    using Clock = NotifyRecord::Clock;
    const ScratchDir dir;
    NotifyListener listener = must(NotifyListener::bind(dir.file("notify.socket")));
    const int vnc_port = must(VncPointer::free_port());
    FakeOstrum ostrum(Scheme::Http);
    ostrum.add_card("04A1B2C3", "12.50", "Ada Lovelace");
    ostrum.set_topup_script(TopupScript{"pending", {"pending", "pending", "succeeded"}, std::nullopt});
    const CardTerminal cards = must(CardTerminal::open());

    ChildOptions launch = launch_in(dir, Display::Offscreen);
    const KioskToml config{.ostrum = {ostrum.base_url(), "kiosk-token"},
                           .card_reader = serial_card_reader(cards.device_path())};
    launch.environment.emplace_back("PLENKO_CONFIG", dir.write_file("kiosk.toml", to_toml(config)).string());
    launch.environment.emplace_back("QT_QPA_PLATFORM", "vnc:size=1024x600:port=" + std::to_string(vnc_port));
    launch.environment.emplace_back("NOTIFY_SOCKET", listener.path().string());
    launch.environment.emplace_back("WATCHDOG_USEC", "2000000");

    NotifyRecord record(listener);
    constexpr auto kDwell = std::chrono::seconds(3);
    std::vector<std::pair<std::string, Clock::time_point>> phases;
    const auto request_to = [&ostrum](Endpoint endpoint, std::size_t count) {
        return ostrum.wait_for_requests_to(endpoint, count, std::chrono::seconds(20));
    };
    const auto play_the_customer = [&](pid_t pid) {
        [&] {
            ASSERT_TRUE(record.wait_for("READY=1", std::chrono::seconds(20)));
            auto screen = VncPointer::connect(vnc_port, std::chrono::seconds(20));
            ASSERT_TRUE(screen.has_value()) << screen.error();
            phases.emplace_back("idle", Clock::now());
            std::this_thread::sleep_for(kDwell);
            ASSERT_TRUE(cards.present("04A1B2C3").has_value());
            ASSERT_TRUE(request_to(Endpoint::Balance, 1));
            phases.emplace_back("amount", Clock::now());
            std::this_thread::sleep_for(kDwell);
            choose_first_tile(*screen);
            ASSERT_TRUE(request_to(Endpoint::TopupIntent, 1));
            phases.emplace_back("waiting", Clock::now());
            ASSERT_TRUE(request_to(Endpoint::TopupStatus, 3));
            phases.emplace_back("result", Clock::now());
            std::this_thread::sleep_for(kDwell);
        }();
        phases.emplace_back("end", Clock::now());
        ::kill(pid, SIGTERM);
    };
    const ProgramRun run = run_program(launch, play_the_customer);
    record.finish();
    ASSERT_FALSE(run.timed_out) << run.standard_error;
    EXPECT_EQ(run.exit_code(), 0) << run.ending() << "\n" << run.standard_error;
    // Qt's VNC platform says where it listens; the kiosk itself says nothing.
    EXPECT_EQ(run.standard_error, "QVncServer created on port " + std::to_string(vnc_port) + "\n");
    ASSERT_EQ(phases.size(), 5U) << "the customer did not get through every phase";

    // Each gap counts for the phase its later ping falls in; the silence from the last ping to
    // the end of the last phase counts too.
    std::vector<Clock::time_point> pings;
    for (const auto& message : record.messages()) {
        if (message.text == "WATCHDOG=1") {
            pings.push_back(message.at);
        }
    }
    pings.push_back(phases.back().second);
    std::map<std::string, Clock::duration> longest;
    for (std::size_t i = 1; i < pings.size(); ++i) {
        if (pings[i] <= phases.front().second) {
            continue;
        }
        std::string phase = phases.front().first;
        for (const auto& [name, from] : phases) {
            if (pings[i] >= from && name != "end") {
                phase = name;
            }
        }
        longest[phase] = std::max(longest[phase], pings[i] - pings[i - 1]);
    }
    std::string figures;
    Clock::duration overall{};
    for (const auto& phase : {"idle", "amount", "waiting", "result"}) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest[phase]).count();
        figures += std::string(" ") + phase + " " + std::to_string(ms) + " ms";
        overall = std::max(overall, longest[phase]);
        EXPECT_GT(longest[phase], Clock::duration::zero()) << phase << ": no ping in this phase";
    }
    std::printf("[ figures  ] longest watchdog gap with WATCHDOG_USEC=2000000:%s\n", figures.c_str());
    // Half the interval, with room for a beat the event loop delivers late.
    EXPECT_LE(overall, std::chrono::milliseconds(1100)) << figures;
}

}  // namespace
}  // namespace plenko::test
