/*
 * Checks the configuration that the simulator generates and the function that puts text into a
 * private file. The TOML made from kEndpoints is loaded by the daemon's own parser and by the
 * kiosk's, and the results are compared with the values that went in. The file tests then write
 * into a scratch directory and look at mode, contents and refusals.
 */
#include "tools/plenko-sim/src/sim_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "plenko-core/src/config/config_common.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-topup/src/config.hpp"
#include "testing/src/files/scratch_dir.hpp"

namespace plenko::sim {
namespace {

// Texts that need escaping in TOML, so that a file written from them must still read back
// unchanged.
const SimEndpoints kEndpoints{
    .ostrum_base_url = "https://127.0.0.1:4443/a\"b\\c",
    .device_token = "sim-token\twith\x01 controls",
    .board_addr = "127.0.0.1:5000",
    .card_reader_path = "/dev/pts/7",
    .session_timeout_secs = 4,
    .metrics_textfile = "/var/lib/prometheus/node-exporter/plenko \"sim\".prom",
};

// The daemon and the kiosk are given the same text, so a key added for one of them must also be
// accepted by the other's loader.
TEST(SimConfig, TheDaemonLoadsItAsWritten) {
    const auto config = Config::from_toml_str(sim_config_toml(kEndpoints));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->ostrum.base_url, kEndpoints.ostrum_base_url);
    EXPECT_EQ(config->ostrum.device_token, kEndpoints.device_token);
    EXPECT_EQ(config->transport.link, TransportConfig{TransportConfig::Tcp{"127.0.0.1:5000"}}.link);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces. Comparing the variant checks the kind of reader as well as the path and the speed.
    EXPECT_EQ(config->card_reader.kind.reader,
              (CardReaderKind{CardReaderKind::Serial{"/dev/pts/7", 9600}}.reader));
    EXPECT_EQ(config->mdb, (MdbConfig{.scale_factor = 1,
                                      .decimal_places = 2,
                                      .session_timeout_secs = 4,
                                      .commit_max_retries = 2,
                                      .pending_settlements = std::nullopt}));
    EXPECT_EQ(config->metrics.textfile, kEndpoints.metrics_textfile);
}

TEST(SimConfig, TheKioskLoadsItAsWritten) {
    const auto config = TopupAppConfig::from_toml_str(sim_config_toml(kEndpoints));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->ostrum.base_url, kEndpoints.ostrum_base_url);
    EXPECT_EQ(config->ostrum.device_token, kEndpoints.device_token);
    EXPECT_EQ(config->card_reader.kind.reader,
              (CardReaderKind{CardReaderKind::Serial{"/dev/pts/7", 9600}}.reader));
    EXPECT_EQ(config->topup.amount_steps, (std::vector<std::uint64_t>{500, 1000, 2000}));
    // Only the relation is fixed, not the numbers: a timeout shorter than the interval would end
    // the wait before a second poll was due.
    EXPECT_GE(config->topup.poll_timeout_secs, config->topup.poll_interval_secs);
    EXPECT_EQ(config->metrics.textfile, kEndpoints.metrics_textfile);
}

// GoogleTest builds a new fixture for each test, so each gets its own ScratchDir object.
class PrivateFile : public ::testing::Test {
protected:
    // The mask drops the file type bits that st_mode also carries. `info` starts zeroed, so a
    // failed stat yields mode 0 rather than a random value.
    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 0777U;
    }

    // Must stay declared before `dir_`, which is initialised from it and refers to the path it
    // holds.
    const testing::ScratchDir scratch_;
    const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(PrivateFile, OnlyItsOwnerMayReadIt) {
    const auto fresh = dir_ / "fresh.toml";
    ASSERT_TRUE(write_private_file(fresh.string(), "a = 1\n"));
    EXPECT_EQ(mode_of(fresh), 0600U);
    EXPECT_EQ(read_text_file(fresh.string()), "a = 1\n");

    // An existing file that others could read is narrowed before the token goes in.
    const auto existing = dir_ / "existing.toml";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // mode changes. Its 25 bytes outlast the 6 written next: without truncation the tail would
    // show up when the file is read back.
    std::ofstream(existing) << "an older and longer text\n";
    ::chmod(existing.c_str(), 0644);
    ASSERT_TRUE(write_private_file(existing.string(), "b = 2\n"));
    EXPECT_EQ(mode_of(existing), 0600U);
    EXPECT_EQ(read_text_file(existing.string()), "b = 2\n");
}

TEST_F(PrivateFile, NeverWritesThroughASymbolicLink) {
    const auto target = dir_ / "target";
    std::ofstream(target) << "keep\n";
    std::filesystem::create_symlink(target, dir_ / "link.toml");

    const auto written = write_private_file((dir_ / "link.toml").string(), "token\n");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("cannot create"), std::string::npos) << written.error();
    // Returning an error is not enough: had the link been opened with truncation before the
    // refusal, the target would now be empty.
    EXPECT_EQ(read_text_file(target.string()), "keep\n");

    // Missing parent directories are not created, and the system's own reason has to reach the
    // message.
    const auto missing = write_private_file((dir_ / "no" / "such.toml").string(), "x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace plenko::sim
