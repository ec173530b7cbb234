#include "plenko-core/src/config/config_common.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/src/files/scratch_dir.hpp"
#include "testing/src/process/scoped_env.hpp"

namespace plenko {
namespace {

TEST(ConfigPathTest, EnvironmentVariableRule) {
    const struct {
        std::optional<std::string> variable;
        std::string path;
    } cases[] = {
        {std::nullopt, "config.toml"},
        {"/etc/plenko/mdb.toml", "/etc/plenko/mdb.toml"},
        {"", ""},
        // A path that is not UTF-8 cannot be shown in an error; the default is taken instead.
        {"/tmp/\xff.toml", "config.toml"},
    };
    for (const auto& c : cases) {
        const testing::ScopedEnvVar variable("PLENKO_CONFIG", c.variable);
        EXPECT_EQ(config_path_from_environment(), c.path) << c.variable.value_or("(unset)");
    }
}

TEST(ReadTextFileTest, ReadsUtf8AndRejectsMissingOrBinaryFilesAndDirectories) {
    const testing::ScratchDir dir;
    const std::string good = dir.write_file("good.toml", "a = \"\xe2\x82\xac\"\n").string();
    const std::string bad = dir.write_file("bad.toml", "a = \"\xff\"\n").string();

    EXPECT_EQ(read_text_file(good).value(), "a = \"\xe2\x82\xac\"\n");
    EXPECT_EQ(read_text_file(bad).error(), PlenkoError::config("stream did not contain valid UTF-8"));
    EXPECT_EQ(read_text_file(dir.file("missing.toml").string()).error(),
              PlenkoError::config("No such file or directory (os error 2)"));
    EXPECT_EQ(read_text_file("").error(), PlenkoError::config("No such file or directory (os error 2)"));
    EXPECT_EQ(read_text_file(dir.path().string()).error(),
              PlenkoError::config("Is a directory (os error 21)"));
}

// A path that names an endless device or a runaway file fails once the cap is passed, instead
// of reading until the memory is gone; a file of exactly the cap still loads.
TEST(ReadTextFileTest, StopsReadingPastTheSizeCap) {
    const testing::ScratchDir dir;
    const auto file_of = [&dir](const std::string& name, std::size_t size) {
        return dir.write_file(name, std::string(size, '#')).string();
    };
    const PlenkoError too_large = PlenkoError::config("file larger than 1048576 bytes");
    EXPECT_EQ(read_text_file("/dev/zero").error(), too_large);
    EXPECT_EQ(read_text_file(file_of("two-mib.toml", 2 * 1024 * 1024)).error(), too_large);
    EXPECT_EQ(read_text_file(file_of("one-more.toml", kMaxTextFileBytes + 1)).error(), too_large);
    EXPECT_EQ(read_text_file(file_of("at-the-cap.toml", kMaxTextFileBytes)).value().size(),
              kMaxTextFileBytes);
}

}  // namespace
}  // namespace plenko
