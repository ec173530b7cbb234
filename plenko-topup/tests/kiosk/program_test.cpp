// The program plenko-topup itself, run as a child process: its exit statuses and messages at
// start-up, and a prompt, clean end when its window closes, also while the worker thread is
// inside a backend request.

#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "plenko-core/tests/support/ostrum/fake_ostrum.hpp"
#include "plenko-topup/tests/kiosk/program_runner.hpp"

namespace plenko::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = PLENKO_TOPUP_PROGRAM;

std::string kiosk_config(const std::string& card_reader, const std::string& topup_bounds,
                         const std::string& base_url = "http://127.0.0.1:9") {
    return "[ostrum]\nbase_url = \"" + base_url + "\"\ndevice_token = \"kiosk-token\"\n\n" +
           "[card_reader]\nkind = " + card_reader + "\n\n" + "[topup]\n" + topup_bounds +
           "poll_interval_secs = 1\npoll_timeout_secs = 60\nidle_timeout_secs = 60\nresult_screen_secs = 5\n";
}

const std::string kBounds = "amount_steps = [500, 1000, 2000]\ncustom_min = 100\ncustom_max = 20000\n";

// A scratch directory for one test's files, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "plenko-topup-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = (fs::path(path_) / name).string();
        std::ofstream(file) << text;
        return file;
    }

private:
    std::string path_;
};

enum class Display { Offscreen, Missing };

ProgramLaunch launch_in(const ScratchDir& dir, Display display) {
    ProgramLaunch launch;
    launch.working_directory = dir.path();
    // Qt warns on standard error when it has no runtime directory; the tests read that stream.
    launch.environment["XDG_RUNTIME_DIR"] = dir.path();
    launch.environment["PLENKO_CONFIG"] = std::nullopt;
    launch.environment["PLENKO_TOPUP_QUIT_AFTER_MS"] = std::nullopt;
    launch.environment["DISPLAY"] = std::nullopt;
    launch.environment["WAYLAND_DISPLAY"] = std::nullopt;
    switch (display) {
        case Display::Offscreen: launch.environment["QT_QPA_PLATFORM"] = "offscreen"; break;
        case Display::Missing: launch.environment["QT_QPA_PLATFORM"] = "xcb"; break;
    }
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
         kiosk_config("\"mock\"", "amount_steps = []\ncustom_min = 500\ncustom_max = 100\n"), true,
         Display::Missing, false, 101, Stderr::Exactly,
         "parse config: Config(\"topup.custom_min (500) must not exceed topup.custom_max (100)\")\n"},
        {"rc522 reader", kiosk_config("\"rc522\"", kBounds), true, Display::Offscreen, false, 101,
         Stderr::Exactly, "rc522 reader configured but binary built without the 'rc522' feature\n"},
        {"serial reader that cannot be opened",
         kiosk_config("{ serial = { path = \"/nonexistent/ttyCARD\", baud = 9600 } }", kBounds), true,
         Display::Offscreen, false, 101, Stderr::LastLineStartsWith,
         "open serial card reader: Transport(\"serial card reader open failed: "},
        {"no display", kiosk_config("\"mock\"", kBounds), true, Display::Missing, false, 1,
         Stderr::LastLineStartsWith, "Error: "},
        {"mock reader, window closed", kiosk_config("\"mock\"", kBounds), true, Display::Offscreen, true, 0,
         Stderr::Empty, ""},
        {"config.toml from the working directory", kiosk_config("\"mock\"", kBounds), false,
         Display::Offscreen, true, 0, Stderr::Empty, ""},
        {"no amount tiles", kiosk_config("\"mock\"", "amount_steps = []\ncustom_min = 0\ncustom_max = 0\n"),
         true, Display::Offscreen, true, 0, Stderr::Empty, ""},
    };
    for (const StartCase& start : cases) {
        SCOPED_TRACE(start.name);
        const ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        ProgramLaunch launch = launch_in(dir, start.display);
        const std::string file_name = start.config_from_variable ? "kiosk.toml" : "config.toml";
        if (start.config) {
            dir.write(file_name, *start.config);
        }
        if (start.config_from_variable) {
            launch.environment["PLENKO_CONFIG"] = (fs::path(dir.path()) / file_name).string();
        }
        if (start.quit_after_first_frame) {
            launch.environment["PLENKO_TOPUP_QUIT_AFTER_MS"] = "0";
        }

        const ProgramRun run = run_program(kProgram, launch);
        ASSERT_FALSE(run.timed_out) << run.standard_error;
        ASSERT_TRUE(run.exit_status.has_value()) << "ended by signal " << run.signal << "\n"
                                                 << run.standard_error;
        EXPECT_EQ(*run.exit_status, start.exit_status) << run.standard_error;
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
    ProgramLaunch launch = launch_in(dir, Display::Offscreen);
    launch.environment["PLENKO_CONFIG"] = dir.path();

    const ProgramRun run = run_program(kProgram, launch);
    ASSERT_TRUE(run.exit_status.has_value()) << "ended by signal " << run.signal << "\n"
                                             << run.standard_error;
    EXPECT_EQ(*run.exit_status, 101);
    EXPECT_EQ(run.standard_error, "read config.toml: Is a directory (os error 21)\n");
}

// Outside text in a log line: the backend refuses the card's balance with a text of two lines
// and a byte that is not UTF-8, and each refusal is still one line on standard error. The card
// comes from a Proxmark3 client played by a script, which reads it on every poll.
TEST(ProgramTest, ABackendTextOfTwoLinesIsLoggedAsOneLine) {
    const ScratchDir dir;
    FakeOstrum ostrum(Scheme::Http);
    ostrum.fail_always(Endpoint::Balance, Fault::respond(422, "card blocked\nsee office \xff", "text/plain"));
    const std::string client = dir.write("pm3", "#!/bin/sh\necho '[+] UID: 04 A1 B2 C3'\n");
    fs::permissions(client, fs::perms::owner_exec, fs::perm_options::add);

    ProgramLaunch launch = launch_in(dir, Display::Offscreen);
    launch.environment["PLENKO_CONFIG"] = dir.write(
        "kiosk.toml", kiosk_config("{ proxmark3 = { port = \"/dev/null\", pm3 = \"" + client + "\" } }", kBounds,
                                   ostrum.base_url()));
    // Time for a few refusals, one a second after the first.
    launch.environment["PLENKO_TOPUP_QUIT_AFTER_MS"] = "1500";

    const ProgramRun run = run_program(kProgram, launch);
    ASSERT_TRUE(run.exit_status.has_value()) << "ended by signal " << run.signal << "\n"
                                             << run.standard_error;
    EXPECT_EQ(*run.exit_status, 0) << run.standard_error;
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

TEST(ProgramTest, ClosingTheWindowEndsTheProgramAtOnceWhileABackendRequestIsInFlight) {
    const ScratchDir dir;
    SilentBackend backend;
    ASSERT_NE(backend.port(), 0);

    // A serial card reader on a pseudo-terminal that already holds a card line, so the worker's
    // first poll finds the card and goes on to ask the silent backend for its balance.
    int master = -1;
    int slave = -1;
    std::array<char, 128> slave_name{};
    ASSERT_EQ(::openpty(&master, &slave, slave_name.data(), nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    const std::string card = "CARD:04A1B2C3\n";
    ASSERT_EQ(::write(master, card.data(), card.size()), static_cast<ssize_t>(card.size()));
    // The reader locks the line for itself; only its own open may stay.
    ::close(slave);

    const std::string reader =
        std::string("{ serial = { path = \"") + slave_name.data() + "\", baud = 9600 } }";
    ProgramLaunch launch = launch_in(dir, Display::Offscreen);
    launch.environment["PLENKO_CONFIG"] = dir.write(
        "kiosk.toml", kiosk_config(reader, kBounds, "http://127.0.0.1:" + std::to_string(backend.port())));
    // Long enough for the worker to be inside the balance request when the window closes, which
    // the backend's record of the request confirms below; well short of the client's 10 s limit.
    launch.environment["PLENKO_TOPUP_QUIT_AFTER_MS"] = "1000";

    const ProgramRun run = run_program(kProgram, launch);
    ::close(master);
    ASSERT_FALSE(run.timed_out) << run.standard_error;
    ASSERT_TRUE(run.exit_status.has_value()) << "ended by signal " << run.signal << "\n"
                                             << run.standard_error;
    EXPECT_EQ(*run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(backend.request_start(), "GET /balance?uid=04A1B2C3 HTTP/1.1")
        << "the worker was not inside the backend request when the window closed";
    // Joining the worker would have taken until the client's 10 s request limit.
    EXPECT_LT(run.elapsed, std::chrono::seconds(9));
    std::printf(
        "[ figures  ] program ended %lld ms after start, with the quit at 1000 ms after the first frame\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count()));
}

}  // namespace
}  // namespace plenko::test
