// The simulator's card reader as the programs' own serial card reader sees it: unplugged, the
// line hangs up and the configured path is gone; plugged in again, a new device is found there,
// with the card presented before the reader opened it.

#include "tools/plenko-sim/src/reader_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "plenko-core/src/card/serial_reader.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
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

// Whether the line behind `path` is held for one process alone (TIOCEXCL): only root may then
// open it, so a service user restarted by systemd is refused with EBUSY. Root is let in, which
// is how this test opens it to look.
bool exclusive(const std::string& path) {
    const UniqueFd line(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int held = -1;
    if (!line.valid() || ::ioctl(line.get(), TIOCGEXCL, &held) != 0) {
        ADD_FAILURE() << "cannot look at " << path;
    }
    return held != 0;
}

// A program opens the reader as the programs do (exclusively) and ends; the next one must be let
// in, on the first line and on one plugged in later behind the same link.
TEST(ReaderDevice, AProgramsExclusiveUseEndsWhenItClosesTheLine) {
    enum class Kind : std::uint8_t { Fixed, Linked, LinkedPluggedInAgain };
    for (const Kind kind : {Kind::Fixed, Kind::Linked, Kind::LinkedPluggedInAgain}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const testing::ScratchDir dir;
        auto device =
            ReaderDevice::open(kind == Kind::Fixed ? std::nullopt : std::optional(dir.file("card-reader")));
        ASSERT_TRUE(device) << device.error();
        if (kind == Kind::LinkedPluggedInAgain) {
            device->unplug();
            ASSERT_TRUE(device->plug_in());
        }
        for (int start = 1; start <= 2; ++start) {
            {
                auto reader = SerialCardReader::open(device->path(), 9600);
                ASSERT_TRUE(reader) << "start " << start << ": " << reader.error().display();
                ASSERT_TRUE(exclusive(device->path())) << "the program did not take the line for itself";
            }
            pollfd closed{.fd = device->closings_fd(), .events = POLLIN, .revents = 0};
            ASSERT_EQ(::poll(&closed, 1, 10000), 1) << "no news of the program's closing";
            device->after_close();
            EXPECT_FALSE(exclusive(device->path())) << "start " << start;
        }
        // The card still reaches the next program.
        auto reader = SerialCardReader::open(device->path(), 9600);
        ASSERT_TRUE(reader) << reader.error().display();
        ASSERT_TRUE(device->present("04A1B2C3"));
        EXPECT_EQ(next_card(*reader), "04A1B2C3");
    }
}

}  // namespace
}  // namespace plenko::sim
