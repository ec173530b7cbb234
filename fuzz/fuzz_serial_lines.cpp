// A serial card reader device may send anything, cut anywhere. The input is a script of reads
// for the reader's byte source; whatever it holds, the reader must hand out only trimmed,
// non-empty UIDs that were sent, keep its buffer bounded and fail only when a read failed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "plenko-core/src/card/serial_reader.hpp"
#include "plenko-core/src/text.hpp"

namespace {

constexpr std::uint8_t kTimeOut = 0xFF;
constexpr std::uint8_t kFailure = 0xFE;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Plays the script: a length byte, then that many bytes delivered over as many reads as the
// reader's buffer needs; the length byte 0xFF is a time-out and 0xFE a failed read. After the
// script the stream ends.
class ScriptedSource final : public plenko::ByteSource {
public:
    ScriptedSource(std::string_view script, std::string* delivered, bool* failed)
        : script_(script), delivered_(delivered), failed_(failed) {}

    [[nodiscard]] plenko::IoResult<std::size_t> read(std::span<char> buffer) override {
        if (chunk_.empty()) {
            if (script_.empty()) {
                return 0;
            }
            const auto length = static_cast<std::uint8_t>(script_.front());
            script_.remove_prefix(1);
            if (length == kTimeOut) {
                return std::unexpected(plenko::IoError::timed_out());
            }
            if (length == kFailure) {
                *failed_ = true;
                return std::unexpected(plenko::IoError::other("device disconnected"));
            }
            chunk_ = script_.substr(0, length);
            script_.remove_prefix(chunk_.size());
            if (chunk_.empty()) {
                return 0;
            }
        }
        const std::size_t count = std::min(buffer.size(), chunk_.size());
        std::copy_n(chunk_.begin(), count, buffer.begin());
        delivered_->append(chunk_.substr(0, count));
        chunk_.remove_prefix(count);
        return count;
    }

    [[nodiscard]] bool finished() const { return script_.empty() && chunk_.empty(); }

private:
    std::string_view script_;
    std::string_view chunk_;
    std::string* delivered_;
    bool* failed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    std::string delivered;
    bool failed = false;
    auto owned = std::make_unique<ScriptedSource>(script, &delivered, &failed);
    const ScriptedSource& source = *owned;
    plenko::SerialCardReader reader(std::move(owned));

    // Every call either reads once or hands out a queued UID, so this many calls empty both.
    for (std::size_t calls = 0; calls <= 2 * size + 2; ++calls) {
        failed = false;
        const auto result = reader.read_uid();
        check(reader.buffered_bytes() <= plenko::SerialCardReader::kMaxUnterminated);
        if (!result) {
            check(failed);
            check(result.error().text() == "serial card reader read failed: device disconnected");
            continue;
        }
        if (const auto& uid = *result) {
            check(!uid->empty());
            check(plenko::is_valid_utf8(*uid));
            check(plenko::trim_unicode_whitespace(*uid) == *uid);
            check(uid->find('\n') == std::string::npos);
            check(delivered.find("CARD:") != std::string::npos);
            check(delivered.find(*uid) != std::string::npos);
        }
        if (source.finished() && reader.queued_uids() == 0) {
            break;
        }
    }
    check(reader.queued_uids() == 0);
    return 0;
}
