#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/card/serial_reader.hpp"
#include "plenko-core/tests/card/card_test_support.hpp"
#include "testing/src/must.hpp"
#include "testing/src/terminal/pseudo_terminal.hpp"

namespace plenko {
namespace {

using testing::card;
using testing::eventually;
using testing::must;
using testing::no_card;
using testing::PipeDevice;
using testing::PseudoTerminal;
using testing::ScratchDir;

// What the device sends before one call of read_uid, and what that call must give.
struct Step {
    std::string sent;
    std::optional<Uid> expected;
    std::size_t buffered = 0;  // bytes of an unfinished line afterwards
    std::size_t queued = 0;    // UIDs waiting afterwards
};

struct LineCase {
    const char* what;
    std::vector<Step> steps;
};

std::string repeated(char c, std::size_t count) {
    return std::string(count, c);
}

TEST(SerialCardReaderTest, AssemblesLinesFromWhatEachReadDelivers) {
    const LineCase cases[] = {
        {"one line", {{"CARD: 04A1B2C3\r\n", "04A1B2C3"}}},
        {"two UIDs in one read, handed out one per call",
         {{"CARD:01\nCARD:02\n", "01", 0, 1},
          // The second call must not read: what the device sends now stays in the pipe.
          {"CARD:03\n", "02", 0, 0},
          {"", "03"},
          {"", std::nullopt}}},
        {"a line in two pieces", {{"CAR", std::nullopt, 3}, {"D:0A0B\n", "0A0B"}}},
        {"the rest after a line feed waits for its own", {{"CARD:01\nCAR", "01", 3}, {"D:02\n", "02"}}},
        {"blanks and a carriage return around the UID, case kept", {{"  CARD:   0a0b  \r\n", "0a0b"}}},
        {"Unicode blanks are trimmed too",
         {{"\xe2\x80\x83"
           "CARD:\xc2\xa0"
           "04A1\xe3\x80\x80\n",
           "04A1"}}},
        {"the UID is not checked for hexadecimal", {{"CARD:hello world\n", "hello world"}}},
        {"prefix only, or prefix and blanks", {{"CARD:\nCARD:   \n  CARD:\r\n", std::nullopt}}},
        {"foreign lines", {{"card:04A1B2C3\nUID 04A1B2C3\nCARD 01\n\n\r\n", std::nullopt}}},
        {"invalid UTF-8 drops only its own line",
         {{"CARD:\xff"
           "01\nCARD:02\n",
           "02"}}},
        {"600 unterminated bytes over reads of 256, 256 and 88",
         {{"CARD:" + repeated('A', 251), std::nullopt, 256},
          {repeated('A', 256), std::nullopt, 512},
          {repeated('A', 88), std::nullopt, 0},
          {"CARD:X\n", "X"}}},
        {"exactly 512 unterminated bytes stay",
         {{"CARD:" + repeated('A', 251), std::nullopt, 256},
          {repeated('A', 256), std::nullopt, 512},
          {"\n", repeated('A', 507)}}},
        {"513 unterminated bytes are cleared",
         {{"CARD:" + repeated('A', 251), std::nullopt, 256},
          {repeated('A', 256), std::nullopt, 512},
          {"A", std::nullopt, 0},
          {"\n", std::nullopt},
          {"CARD:X\n", "X"}}},
        {"a long line whose line feed comes with its last bytes is kept",
         {{"CARD:" + repeated('A', 251), std::nullopt, 256},
          {repeated('A', 256), std::nullopt, 512},
          {"B\n", repeated('A', 507) + "B"}}},
        {"one read takes at most 256 bytes",
         {{"CARD:" + repeated('B', 251) + "\nCARD:Z\n", std::nullopt, 256},
          {"", repeated('B', 251), 0, 1},
          {"", "Z"}}},
        {"no bytes is no card", {{"", std::nullopt}, {"", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeDevice device;
        SerialCardReader reader(device.take_source());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = c.steps[i];
            device.send(step.sent);
            EXPECT_EQ(reader.read_uid(), UidResult(step.expected));
            EXPECT_EQ(reader.buffered_bytes(), step.buffered);
            EXPECT_EQ(reader.queued_uids(), step.queued);
        }
    }
}

// A pipe's source whose next read can be made to fail with a chosen error.
class FailingOnceSource final : public ByteSource {
public:
    FailingOnceSource(std::unique_ptr<ByteSource> inner, std::optional<IoError>* next_failure)
        : inner_(std::move(inner)), next_failure_(next_failure) {}

    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override {
        if (next_failure_->has_value()) {
            IoError failure = std::move(**next_failure_);
            next_failure_->reset();
            return std::unexpected(std::move(failure));
        }
        return inner_->read(buffer);
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::optional<IoError>* next_failure_;
};

TEST(SerialCardReaderTest, ReadErrorsOtherThanTimeOutsAreReportedAndKeepTheBuffer) {
    const struct {
        const char* what;
        IoError failure;
        UidResult expected;
    } cases[] = {
        {"I/O error", IoError::from_errno(EIO),
         testing::transport_error("serial card reader read failed: Input/output error (os error 5)")},
        {"device gone", IoError::other("device disconnected"),
         testing::transport_error("serial card reader read failed: device disconnected")},
        {"time-out", IoError::timed_out(), no_card()},
        {"time-out from the system", IoError::from_errno(ETIMEDOUT), no_card()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeDevice device;
        std::optional<IoError> next_failure;
        SerialCardReader reader(std::make_unique<FailingOnceSource>(device.take_source(), &next_failure));

        device.send("CAR");
        EXPECT_EQ(reader.read_uid(), no_card());
        next_failure = c.failure;
        EXPECT_EQ(reader.read_uid(), c.expected);
        EXPECT_EQ(reader.buffered_bytes(), 3U);
        device.send("D:7\n");
        EXPECT_EQ(reader.read_uid(), card("7"));
    }
}

TEST(SerialCardReaderTest, EndOfStreamIsNoCardAndKeepsTheBuffer) {
    PipeDevice device;
    SerialCardReader reader(device.take_source());
    device.send("CARD:01\nCARD:0");
    device.hang_up();
    EXPECT_EQ(reader.read_uid(), card("01"));
    EXPECT_EQ(reader.read_uid(), no_card());
    EXPECT_EQ(reader.read_uid(), no_card());
    EXPECT_EQ(reader.buffered_bytes(), 6U);
}

TEST(SerialCardReaderTest, CanBeMovedToAnotherThread) {
    PipeDevice device;
    auto reader = std::make_unique<SerialCardReader>(device.take_source());
    device.send("CAR");
    ASSERT_EQ(reader->read_uid(), no_card());
    device.send("D:0A0B\n");
    UidResult result = std::nullopt;
    std::thread worker([&result, owned = std::move(reader)] { result = owned->read_uid(); });
    worker.join();
    EXPECT_EQ(result, card("0A0B"));
}

// A pseudo-terminal whose device end stands in for the reader; only the reader holds it open.
PseudoTerminal reader_device() {
    auto device = must(PseudoTerminal::open(PseudoTerminal::LineMode::SystemDefault));
    device.close_device();
    return device;
}

TEST(SerialCardReaderTest, ReadsCardLinesFromASerialDevice) {
    const PseudoTerminal device = reader_device();
    auto reader = SerialCardReader::open(device.device_path(), 9600);
    ASSERT_TRUE(reader.has_value()) << reader.error();

    ASSERT_TRUE(device.write("READY\r\nCARD: 04A1B2C3\r\nCARD:0a0b\r\n"));
    // The terminal layer may hand the lines over in pieces; poll as the programs do.
    std::vector<Uid> uids;
    EXPECT_TRUE(eventually([&] {
        auto uid = reader->read_uid();
        EXPECT_TRUE(uid.has_value()) << uid.error();
        if (uid.has_value() && uid->has_value()) {
            uids.push_back(**uid);
        }
        return uids.size() >= 2;
    }));
    EXPECT_EQ(uids, (std::vector<Uid>{"04A1B2C3", "0a0b"}));
}

// Noise on the line ahead of a card, far more than one read takes: the poll that finds the line
// busy takes in everything that keeps arriving, so the card is handed out by that same poll.
TEST(SerialCardReaderTest, NoiseAheadOfACardHoldsItUpForOnePollAtMost) {
    const PseudoTerminal device = reader_device();
    auto reader = SerialCardReader::open(device.device_path(), 9600);
    ASSERT_TRUE(reader.has_value()) << reader.error();

    std::string noise;
    for (int i = 0; noise.size() < 20000; ++i) {
        noise += "NOISE " + std::to_string(i) + " \x01\x7f\xff";
        noise += i % 3 == 0 ? "\r\n" : "";
    }
    // The line may take the bytes in more slowly than they are written; the writer waits.
    std::thread writer([&] { ASSERT_TRUE(device.write(noise + "\nCARD:04A1B2C3\n")); });
    const auto uid = reader->read_uid();
    writer.join();
    ASSERT_TRUE(uid.has_value()) << uid.error();
    EXPECT_EQ(*uid, std::optional<Uid>("04A1B2C3"));
}

// What the device sent before the discard never comes out of the reader: neither a card line
// nobody read yet, nor the rest of a burst already parsed, nor the start of an unfinished line.
// A burst keeps only a few cards queued meanwhile.
TEST(SerialCardReaderTest, DiscardForgetsEverythingShownBeforeIt) {
    std::string burst;
    for (int i = 0; i < 300; ++i) {
        burst += "CARD:B" + std::to_string(1000 + i) + "\n";
    }
    const struct {
        const char* name;
        std::string before;                // sent before the discard
        std::optional<Uid> served_before;  // what a poll before the discard hands out
        std::string after;                 // sent after the discard
    } cases[] = {
        {"a card nobody read", "CARD:0BB0\n", std::nullopt, "CARD:C0FFEE\n"},
        {"the rest of a burst", burst, "B1000", "CARD:C0FFEE\n"},
        {"the start of a card line", "CARD:0B", std::nullopt, "B0\nCARD:C0FFEE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PseudoTerminal device = reader_device();
        auto reader = SerialCardReader::open(device.device_path(), 9600);
        ASSERT_TRUE(reader.has_value()) << reader.error();
        ASSERT_TRUE(device.write(c.before));
        if (c.served_before) {
            const auto first = reader->read_uid();
            ASSERT_TRUE(first.has_value()) << first.error();
            EXPECT_EQ(*first, c.served_before);
            EXPECT_LE(reader->queued_uids(), SerialCardReader::kMaxQueuedUids);
            EXPECT_GT(reader->queued_uids(), 0U);
        }

        reader->discard_pending();
        EXPECT_EQ(reader->queued_uids(), 0U);
        EXPECT_EQ(reader->buffered_bytes(), 0U);
        ASSERT_TRUE(device.write(c.after));
        std::optional<Uid> next;
        EXPECT_TRUE(eventually([&] {
            auto uid = reader->read_uid();
            EXPECT_TRUE(uid.has_value()) << uid.error();
            next = uid.value_or(std::nullopt);
            return next.has_value();
        }));
        EXPECT_EQ(next, std::optional<Uid>("C0FFEE"));
    }
}

TEST(SerialCardReaderTest, OpenFailuresNameTheReader) {
    const PseudoTerminal held = reader_device();
    auto holder = SerialCardReader::open(held.device_path(), 9600);
    ASSERT_TRUE(holder.has_value()) << holder.error();
    ScratchDir dir;
    const std::string plain_file = dir.file("not-a-tty");
    { std::ofstream(plain_file) << "x"; }

    const std::string paths[] = {"/nonexistent/ttyUSB0", plain_file, held.device_path()};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto port = SerialPort::open(path, 9600);
        ASSERT_FALSE(port.has_value());
        auto reader = SerialCardReader::open(path, 9600);
        ASSERT_FALSE(reader.has_value());
        EXPECT_EQ(reader.error(),
                  PlenkoError::transport("serial card reader open failed: " + port.error().text()));
        EXPECT_EQ(reader.error().display(),
                  "transport: serial card reader open failed: " + port.error().text());
    }
}

}  // namespace
}  // namespace plenko
