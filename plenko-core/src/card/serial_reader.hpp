#pragma once

// The card reader for devices that send card identifiers as text lines over a serial line:
// a line "CARD:<uid>" carries a card, every other line is ignored. A reader opened by its path
// outlives its device: when the device goes away (a USB adapter pulled, a line hung up) the
// reader says so once and then opens the same path again, with growing pauses, until the
// device is back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/os/growing_pause.hpp"
#include "plenko-core/src/transport/io.hpp"
#include "plenko-core/src/transport/serial_port.hpp"

namespace plenko {

// An opened serial port seen as a readable byte stream.
class SerialPortSource final : public ByteSource {
public:
    explicit SerialPortSource(SerialPort port) noexcept : port_(std::move(port)) {}

    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override { return port_.read(buffer); }
    [[nodiscard]] IoResult<std::size_t> read_within(std::span<char> buffer,
                                                    std::chrono::milliseconds patience) override {
        return port_.read_within(buffer, patience);
    }

private:
    SerialPort port_;
};

class SerialCardReader final : public CardReader {
public:
    static constexpr std::size_t kReadSize = 256;
    // Unterminated data beyond this is discarded, so a device that never sends a line feed
    // cannot make the buffer grow without end.
    static constexpr std::size_t kMaxUnterminated = 512;
    static constexpr std::chrono::milliseconds kReadTimeout{500};
    // After its first read a poll goes on taking in whatever keeps arriving, until the line
    // has been quiet this long, so that noise ahead of a card delays it by one poll at most.
    // The terminal layer and USB adapters hand a long burst over in pieces a few milliseconds
    // apart, which a quiet moment of this length spans.
    static constexpr std::chrono::milliseconds kQuietLine{30};
    // A device that never stops talking holds one poll for no more than this many bytes, nor
    // for longer than one read time-out.
    static constexpr std::size_t kMaxDrainedPerPoll = 64 * 1024;
    // UIDs parsed and not handed out yet are kept up to this many; later ones in the same burst
    // are dropped. A customer shows one card at a time, so more can only be a repeating or
    // broken device.
    static constexpr std::size_t kMaxQueuedUids = 8;

    // Opens the device at `baud`, 8N1, without flow control, exclusively, with a read time-out
    // of 500 ms. The error is PlenkoError::Transport, "serial card reader open failed: " and
    // the port's description.
    [[nodiscard]] static Result<SerialCardReader> open(const std::string& path, std::uint32_t baud);

    // Reads from any byte source; the tests and the fuzz target feed it from pipes and memory.
    // Such a reader has no path to open again: an end of stream is simply no card.
    explicit SerialCardReader(std::unique_ptr<ByteSource> source) noexcept;

    // Hands out a UID parsed earlier without touching the port; otherwise makes one read of
    // up to 256 bytes, which blocks for at most the source's time-out, and then takes in what
    // else arrives until the line is quiet (kQuietLine, kMaxDrainedPerPoll). A time-out gives
    // nothing. Any other read error is PlenkoError::Transport, "serial card reader read
    // failed: " and the error's text; what was buffered stays for the next call.
    //
    // A reader opened by its path takes an end of file or a hang-up (EIO, ENXIO, ENODEV) as
    // its device gone: that call fails as above ("end of file" for the end of file), the
    // unfinished line is dropped, and later calls give nothing while they try to open the path
    // again, 1 s after the loss and then with pauses growing to 30 s. Each such call still
    // takes about as long as a read that timed out, so a caller that polls in a loop does not
    // spin; once the path opens, lines are read from the device found there.
    [[nodiscard]] Result<std::optional<Uid>> read_uid() override;
    [[nodiscard]] bool device_present() const noexcept override { return source_ != nullptr; }
    // Drops the parsed UIDs, the unfinished line and everything the device has sent and
    // nobody has read, waiting only for the line to be quiet (as a poll drains it).
    void discard_pending() override;

    // Bytes received that do not form a complete line yet.
    [[nodiscard]] std::size_t buffered_bytes() const noexcept { return line_buf_.size(); }
    // UIDs parsed but not handed out yet.
    [[nodiscard]] std::size_t queued_uids() const noexcept { return pending_.size(); }

private:
    using Clock = std::chrono::steady_clock;

    // Where the port came from, so that a device that went away can be opened again.
    struct Origin {
        std::string path;
        std::uint32_t baud = 0;
    };

    SerialCardReader(std::unique_ptr<ByteSource> source, Origin origin) noexcept;

    void take_lines();
    // Takes in what keeps arriving until the line is quiet, within the bounds above; `what`
    // says whether the lines count or are thrown away unread.
    enum class Drained : std::uint8_t { Parsed, Dropped };
    void drain(Drained what);
    [[nodiscard]] std::optional<Uid> next_pending();
    [[nodiscard]] bool device_gone(const IoError& error) const noexcept;
    void lose_device();
    // Waits out one poll's worth of time and opens the path again when that is due.
    void wait_for_device();

    std::string line_buf_;
    std::deque<Uid> pending_;
    std::unique_ptr<ByteSource> source_;  // empty while the device is away
    std::optional<Origin> origin_;
    GrowingPause reopen_pause_;
    Clock::time_point next_reopen_;
};

}  // namespace plenko
