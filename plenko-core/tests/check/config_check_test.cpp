// The configuration check: each problem it must catch without the board, the reader or the
// backend, described with its key; and nothing to report for a sound configuration.

#include "plenko-core/src/check/config_check.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/check/host_access.hpp"
#include "plenko-core/tests/card/card_test_support.hpp"
#include "testing/src/process/scoped_env.hpp"
#include "testing/src/terminal/pseudo_terminal.hpp"

namespace plenko {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::ScratchDir;

const std::string kToken = "device-token";

ConfigProblems problems(std::initializer_list<ConfigProblem> list) {
    return ConfigProblems(list);
}

TEST(ConfigCheckTest, BackendUrlAndToken) {
    const struct {
        const char* name;
        OstrumConfig ostrum;
        ConfigProblems expected;
    } cases[] = {
        {"https with a path", {"https://ostrum.example.org/api/", kToken}, {}},
        {"http with a port", {"http://127.0.0.1:8080", kToken}, {}},
        {"scheme in capitals", {"HTTPS://ostrum.example.org", kToken}, {}},
        {"no scheme",
         {"ostrum.example.org/api", kToken},
         problems({{"ostrum.base_url",
                    "\"ostrum.example.org/api\" has no scheme; it must begin with https:// (or http://)"}})},
        {"another scheme",
         {"ftp://ostrum.example.org", kToken},
         problems({{"ostrum.base_url",
                    "\"ftp://ostrum.example.org\" has the scheme \"ftp\"; it must be https or http"}})},
        {"no host",
         {"https:///api", kToken},
         problems({{"ostrum.base_url", "\"https:///api\" has no host"}})},
        {"only a port",
         {"https://:443", kToken},
         problems({{"ostrum.base_url", "\"https://:443\" has no host"}})},
        {"a space",
         {"https://ostrum.example.org/my api", kToken},
         problems({{"ostrum.base_url",
                    "\"https://ostrum.example.org/my api\" contains a space or a control character"}})},
        // Credentials in the URL are a secret too: the quote leaves them out, wherever the fault is.
        {"another scheme with credentials",
         {"ftp://operator:hunter2@ostrum.example.org/api", kToken},
         problems(
             {{"ostrum.base_url",
               "\"ftp://***@ostrum.example.org/api\" has the scheme \"ftp\"; it must be https or http"}})},
        {"credentials but no host",
         {"https://operator:p@ss@/api", kToken},
         problems({{"ostrum.base_url", "\"https://***@/api\" has no host"}})},
        {"credentials and a space",
         {"https://operator:hunter2@ostrum.example.org/my api", kToken},
         problems({{"ostrum.base_url",
                    "\"https://***@ostrum.example.org/my api\" contains a space or a control character"}})},
        {"empty url and token",
         {"", ""},
         problems({{"ostrum.base_url", "\"\" has no scheme; it must begin with https:// (or http://)"},
                   {"ostrum.device_token", "is empty"}})},
        // The token is a secret: the description never shows it.
        {"token with a line feed",
         {"https://ostrum.example.org", "secret\n"},
         problems({{"ostrum.device_token",
                    "contains a control character at position 7 (the token is not shown); no request could "
                    "carry it"}})},
        {"token with DEL",
         {"https://ostrum.example.org", "a\x7f"},
         problems({{"ostrum.device_token",
                    "contains a control character at position 2 (the token is not shown); no request could "
                    "carry it"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_ostrum(c.ostrum), c.expected) << c.name;
    }
}

TEST(ConfigCheckTest, SerialDevicesMustExistAndBeCharacterDevices) {
    const ScratchDir dir;
    const std::string plain_file = dir.file("ttyFILE").string();
    std::ofstream(plain_file) << "not a device";
    const std::string missing = dir.file("ttyMISSING").string();

    const struct {
        const char* name;
        TransportConfig transport;
        ConfigProblems expected;
    } cases[] = {
        {"a character device this user may open", {TransportConfig::Serial{"/dev/null", 115200}}, {}},
        {"missing",
         {TransportConfig::Serial{missing, 115200}},
         problems({{"transport.serial.path", missing + " does not exist"}})},
        {"a plain file",
         {TransportConfig::Serial{plain_file, 115200}},
         problems({{"transport.serial.path", plain_file + " is not a character device"}})},
        {"empty path and no baud rate",
         {TransportConfig::Serial{"", 0}},
         problems({{"transport.serial.path", "the path is empty"},
                   {"transport.serial.baud", "0 is not a baud rate"}})},
        {"tcp host and port", {TransportConfig::Tcp{"board.local:5000"}}, {}},
        {"tcp IPv6 in brackets", {TransportConfig::Tcp{"[::1]:5000"}}, {}},
        {"tcp without a port",
         {TransportConfig::Tcp{"board.local"}},
         problems({{"transport.tcp.addr", "invalid socket address: no port"}})},
        {"tcp with a bad port",
         {TransportConfig::Tcp{"board.local:70000"}},
         problems({{"transport.tcp.addr", "invalid socket address: bad port"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_transport(c.transport), c.expected) << c.name;
    }
}

// Root may open any device and write in any folder, so the check runs in a child that has given
// up root; a pty's slave with mode 0000 then refuses the child as it refuses any ordinary user.
std::optional<std::string> problem_seen_without_privileges(
    const std::string& path,
    std::optional<std::string> (*check)(const std::string&) = serial_device_problem) {
    std::array<int, 2> result{};
    if (::pipe(result.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        const std::string text = check(path).value_or("");
        const bool written =
            ::write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(result[1]);
    std::string text;
    std::array<char, 512> buffer{};
    for (ssize_t got = 0; (got = ::read(result[0], buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text.empty() ? std::nullopt : std::optional(text);
}

TEST(ConfigCheckTest, ASerialDeviceWithoutReadWriteAccessIsNamedWithItsOwnership) {
    const auto line = testing::PseudoTerminal::open(testing::PseudoTerminal::LineMode::SystemDefault);
    ASSERT_TRUE(line.has_value()) << line.error();
    const std::string path = line->device_path();
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    const auto problem = problem_seen_without_privileges(path);
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, StartsWith(path + " cannot be opened read-write by user "));
    EXPECT_THAT(*problem, HasSubstr(", mode 0000)"));
}

TEST(ConfigCheckTest, TheMetricsFolderMustExistAndTakeNewFiles) {
    const ScratchDir dir;
    const std::filesystem::path file_as_folder = dir.file("plain");
    std::ofstream(file_as_folder) << "x";
    const auto metrics_in = [](const std::filesystem::path& folder) {
        return MetricsConfig{(folder / "plenko.prom").string()};
    };
    const struct {
        const char* name;
        MetricsConfig metrics;
        ConfigProblems expected;
    } cases[] = {
        {"no file configured", MetricsConfig{}, {}},
        {"a sound folder", metrics_in(dir.path()), {}},
        {"a missing folder", metrics_in(dir.path() / "missing"),
         problems(
             {{"metrics.textfile", "the folder " + (dir.path() / "missing").string() + " does not exist"}})},
        {"a file where the folder should be", metrics_in(file_as_folder),
         problems({{"metrics.textfile", file_as_folder.string() + " is not a folder"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_metrics(c.metrics), c.expected) << c.name;
    }

    const std::filesystem::path read_only = dir.path() / "read-only";
    std::filesystem::create_directory(read_only);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
    const auto refused = problem_seen_without_privileges(read_only.string(), writable_folder_problem);
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, StartsWith("the folder " + read_only.string() + " cannot be written in by user "));
    EXPECT_THAT(*refused, HasSubstr(", mode 0555)"));
}

TEST(ConfigCheckTest, CardReaders) {
    const ScratchDir dir;
    const std::string client = dir.file("pm3").string();
    std::ofstream(client) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(client.c_str(), 0755), 0);
    const std::string not_executable = dir.file("pm3-data").string();
    std::ofstream(not_executable) << "#!/bin/sh\n";
    const std::string missing = dir.file("ttyACM9").string();
    const testing::ScopedEnvVar path_variable("PATH", dir.file("bin").string() + ":" + dir.file("").string());
    const std::string search_path = dir.file("bin").string() + ":" + dir.file("").string();

    using Pm3 = CardReaderKind::Proxmark3;
    const struct {
        const char* name;
        CardReaderKind kind;
        ConfigProblems expected;
    } cases[] = {
        {"mock", {CardReaderKind::Mock{}}, {}},
        {"rc522, which stops the start-up",
         {CardReaderKind::Rc522{}},
         problems(
             {{"card_reader.kind", "rc522 reader configured but binary built without the 'rc522' feature"}})},
        {"serial reader", {CardReaderKind::Serial{"/dev/null", 9600}}, {}},
        {"serial reader missing, no baud rate",
         {CardReaderKind::Serial{missing, 0}},
         problems({{"card_reader.kind.serial.path", missing + " does not exist"},
                   {"card_reader.kind.serial.baud", "0 is not a baud rate"}})},
        {"proxmark3 client found on PATH", {Pm3{"/dev/null", "pm3", "hf legic reader", 10}}, {}},
        {"proxmark3 client by its path", {Pm3{"/dev/null", client, "hf legic reader", 10}}, {}},
        {"proxmark3 client not on PATH",
         {Pm3{"/dev/null", "proxmark3-client", "hf legic reader", 10}},
         problems({{"card_reader.kind.proxmark3.pm3",
                    "\"proxmark3-client\" is not found in PATH (" + search_path + ")"}})},
        {"proxmark3 client path not executable",
         {Pm3{"/dev/null", not_executable, "hf legic reader", 10}},
         problems(
             {{"card_reader.kind.proxmark3.pm3", "\"" + not_executable + "\" is not an executable file"}})},
        {"proxmark3 port missing, no time",
         {Pm3{missing, "pm3", "hf legic reader", 0}},
         problems(
             {{"card_reader.kind.proxmark3.port", missing + " does not exist"},
              {"card_reader.kind.proxmark3.timeout_secs", "0 leaves the client no time to read a card"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_card_reader(CardReaderConfig{c.kind}), c.expected) << c.name;
    }
}

TEST(ConfigCheckTest, ProgramSearchFollowsTheSearchPath) {
    const ScratchDir dir;
    std::filesystem::create_directories(dir.file("first").string());
    std::filesystem::create_directories(dir.file("second").string());
    for (const char* where : {"first/tool", "second/tool", "second/other"}) {
        std::ofstream(dir.file(where).string()) << "#!/bin/sh\n";
    }
    ASSERT_EQ(::chmod(dir.file("second/tool").string().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("second/other").string().c_str(), 0755), 0);
    const std::string search_path =
        dir.file("missing").string() + ":" + dir.file("first").string() + ":" + dir.file("second").string();

    // The first entry holds no file, the second one that may not be run: the third counts.
    EXPECT_EQ(find_program("tool", search_path), dir.file("second/tool").string());
    EXPECT_EQ(find_program("nothing", search_path), std::nullopt);
    EXPECT_EQ(find_program(dir.file("first/tool").string(), search_path), std::nullopt);
    EXPECT_EQ(find_program(dir.file("second/other").string(), std::string_view()),
              dir.file("second/other").string());
    EXPECT_EQ(find_program("", search_path), std::nullopt);
    // A directory is not a program, even with its execute bits.
    EXPECT_EQ(find_program("second", dir.file("").string()), std::nullopt);
    // Without PATH the C library's default applies, which holds sh.
    EXPECT_THAT(find_program("sh", std::nullopt).value_or(""), EndsWith("/sh"));
}

}  // namespace
}  // namespace plenko
