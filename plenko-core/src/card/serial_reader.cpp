#include "plenko-core/src/card/serial_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <thread>
#include <utility>

#include "plenko-core/src/text.hpp"

namespace plenko {

namespace {

constexpr std::string_view kCardPrefix = "CARD:";

// The UID a line carries, or nothing for a line that is not valid UTF-8, not a card line or
// has an empty UID. The line may still hold its line feed; trimming removes it.
std::optional<Uid> uid_from_line(std::string_view line) {
    if (!is_valid_utf8(line)) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_unicode_whitespace(line);
    if (!trimmed.starts_with(kCardPrefix)) {
        return std::nullopt;
    }
    const std::string_view uid = trim_unicode_whitespace(trimmed.substr(kCardPrefix.size()));
    if (uid.empty()) {
        return std::nullopt;
    }
    return Uid(uid);
}

}  // namespace

Result<SerialCardReader> SerialCardReader::open(const std::string& path, std::uint32_t baud) {
    auto port = SerialPort::open(path, baud);
    if (!port) {
        return std::unexpected(
            PlenkoError::transport("serial card reader open failed: " + port.error().text()));
    }
    port->set_read_timeout(kReadTimeout);
    return SerialCardReader(std::make_unique<SerialPortSource>(std::move(*port)), Origin{path, baud});
}

SerialCardReader::SerialCardReader(std::unique_ptr<ByteSource> source) noexcept
    : source_(std::move(source)) {}

SerialCardReader::SerialCardReader(std::unique_ptr<ByteSource> source, Origin origin) noexcept
    : source_(std::move(source)), origin_(std::move(origin)) {}

Result<std::optional<Uid>> SerialCardReader::read_uid() {
    if (auto uid = next_pending()) {
        return uid;
    }
    if (!source_) {
        wait_for_device();
        if (!source_) {
            return std::nullopt;
        }
    }

    std::array<char, kReadSize> buffer{};
    const auto count = source_->read(buffer);
    if (!count) {
        // Only a time-out means "no card"; anything else is worth reporting, and the caller
        // may simply poll again because the buffered data is kept.
        if (count.error().kind == IoError::Kind::TimedOut) {
            return std::nullopt;
        }
        if (device_gone(count.error())) {
            lose_device();
        }
        return std::unexpected(
            PlenkoError::transport("serial card reader read failed: " + count.error().text));
    }
    if (*count == 0 && origin_) {
        lose_device();
        return std::unexpected(PlenkoError::transport("serial card reader read failed: end of file"));
    }
    line_buf_.append(buffer.data(), std::min(*count, buffer.size()));
    take_lines();
    drain(Drained::Parsed);
    return next_pending();
}

void SerialCardReader::discard_pending() {
    drain(Drained::Dropped);
    line_buf_.clear();
    pending_.clear();
}

void SerialCardReader::drain(Drained what) {
    if (!source_) {
        return;
    }
    std::array<char, 4096> buffer{};
    const auto give_up = Clock::now() + kReadTimeout;
    for (std::size_t taken = 0; taken < kMaxDrainedPerPoll && Clock::now() < give_up;) {
        const auto count = source_->read_within(buffer, kQuietLine);
        // The line is quiet, or the stream ended or failed: the next poll's own read sees an
        // end or a failure again and deals with it.
        if (!count || *count == 0) {
            return;
        }
        const std::size_t got = std::min(*count, buffer.size());
        taken += got;
        if (what == Drained::Parsed) {
            line_buf_.append(buffer.data(), got);
            take_lines();
        }
    }
}

void SerialCardReader::take_lines() {
    std::size_t start = 0;
    for (std::size_t end = line_buf_.find('\n'); end != std::string::npos;
         end = line_buf_.find('\n', start)) {
        auto uid = uid_from_line(std::string_view(line_buf_).substr(start, end + 1 - start));
        if (uid && pending_.size() < kMaxQueuedUids) {
            pending_.push_back(std::move(*uid));
        }
        start = end + 1;
    }
    line_buf_.erase(0, start);
    if (line_buf_.size() > kMaxUnterminated) {
        line_buf_.clear();
    }
}

bool SerialCardReader::device_gone(const IoError& error) const noexcept {
    // A tty reports a hang-up as EIO; a USB adapter that was pulled may report ENXIO or ENODEV.
    return origin_ && (error.os_errno == EIO || error.os_errno == ENXIO || error.os_errno == ENODEV);
}

void SerialCardReader::lose_device() {
    source_.reset();
    // The rest of a line from the old device can never be completed.
    line_buf_.clear();
    reopen_pause_.reset();
    next_reopen_ = Clock::now() + reopen_pause_.next();
}

void SerialCardReader::wait_for_device() {
    // Each call stands for one poll of a silent device: it takes about as long as a read that
    // timed out, so that callers polling in a loop keep their usual pace.
    const auto poll_end = Clock::now() + kReadTimeout;
    if (next_reopen_ > poll_end) {
        std::this_thread::sleep_until(poll_end);
        return;
    }
    std::this_thread::sleep_until(next_reopen_);
    auto port = SerialPort::open(origin_->path, origin_->baud);
    if (!port) {
        next_reopen_ = Clock::now() + reopen_pause_.next();
        return;
    }
    port->set_read_timeout(kReadTimeout);
    source_ = std::make_unique<SerialPortSource>(std::move(*port));
}

std::optional<Uid> SerialCardReader::next_pending() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    Uid uid = std::move(pending_.front());
    pending_.pop_front();
    return uid;
}

}  // namespace plenko
