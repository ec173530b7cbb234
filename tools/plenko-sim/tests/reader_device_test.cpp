// The simulator's card reader as the programs' own serial card reader sees it: unplugged, the
// line hangs up and the configured path is gone; plugged in again, a new device is found there,
// with the card presented before the reader opened it.

#include "tools/plenko-sim/src/reader_device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "plenko-core/src/card/serial_reader.hpp"
#include "testing/src/files/scratch_dir.hpp"

namespace plenko::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first card the reader reads within a generous time; each poll takes at most half a second.
std::optional<std::string> next_card(SerialCardReader& reader) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        auto uid = reader.read_uid();
        if (uid && *uid) {
            return **uid;
        }
    }
    return std::nullopt;
}

TEST(ReaderDevice, UnpluggedItHangsUpAndIsGoneThenANewDeviceAppearsAtThePath) {
    const testing::ScratchDir dir;
    const fs::path link = dir.file("card-reader");
    auto device = ReaderDevice::open(link);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->path(), link.string());
    EXPECT_TRUE(fs::is_symlink(link));

    auto reader = SerialCardReader::open(device->path(), 9600);
    ASSERT_TRUE(reader) << reader.error().display();
    ASSERT_TRUE(device->present("04A1B2C3"));
    EXPECT_EQ(next_card(*reader), "04A1B2C3");

    device->unplug();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(device->present("04D4E5F6"));
    const auto lost = reader->read_uid();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().display(), "transport: serial card reader read failed: end of file");

    ASSERT_TRUE(device->plug_in());
    EXPECT_TRUE(fs::is_symlink(link));
    // A card presented before the program has opened the new device waits there for it.
    ASSERT_TRUE(device->present("04D4E5F6"));
    EXPECT_EQ(next_card(*reader), "04D4E5F6");
}

TEST(ReaderDevice, WithoutALinkItIsThePseudoTerminalItselfAndStaysPluggedIn) {
    auto device = ReaderDevice::open();
    ASSERT_TRUE(device) << device.error();
    EXPECT_TRUE(device->path().starts_with("/dev/pts/")) << device->path();
    auto reader = SerialCardReader::open(device->path(), 9600);
    ASSERT_TRUE(reader) << reader.error().display();
    device->unplug();
    ASSERT_TRUE(device->present("04A1B2C3"));
    EXPECT_EQ(next_card(*reader), "04A1B2C3");
}

}  // namespace
}  // namespace plenko::sim
