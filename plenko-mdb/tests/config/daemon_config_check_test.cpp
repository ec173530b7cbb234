#include "plenko-mdb/src/config/daemon_config_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plenko-core/src/check/host_access.hpp"

namespace plenko {
namespace {

TEST(DaemonConfigCheckTest, TheDaemonsFileIsCheckedInTheOrderOfItsTables) {
    const Config config{.ostrum = {"ftp://x", ""},
                        .transport = {TransportConfig::Tcp{"board"}},
                        .card_reader = {CardReaderKind{CardReaderKind::Rc522{}}},
                        .mdb = {},
                        .metrics = {}};
    std::vector<std::string> keys;
    for (const ConfigProblem& problem : check_daemon_config(config)) {
        keys.push_back(problem.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ostrum.base_url", "ostrum.device_token", "transport.tcp.addr",
                                              "card_reader.kind"}));
}

// The shipped example is sound apart from its device paths, which only the box has.
TEST(DaemonConfigCheckTest, TheExampleFailsOnlyOnDevicePathsThisMachineLacks) {
    const auto text = read_text_file(PLENKO_SOURCE_DIR "/examples/plenko.toml");
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto config = Config::from_toml_str(*text);
    ASSERT_TRUE(config.has_value()) << config.error();

    ConfigProblems expected;
    for (const auto& [key, path] :
         {std::pair<std::string, std::string>{"transport.serial.path", "/dev/ttyAMA0"},
          {"card_reader.kind.serial.path", "/dev/ttyUSB0"}}) {
        if (auto problem = serial_device_problem(path)) {
            expected.push_back({key, *problem});
        }
    }
    EXPECT_EQ(check_daemon_config(*config), expected);
}

}  // namespace
}  // namespace plenko
