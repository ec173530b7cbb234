// Bytes from the board arrive in arbitrary pieces, time-outs and errors in between. Whatever
// the link delivers, next_event must frame it without crashing or growing without bound, and
// the link's end must be reported as "connection closed".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "plenko-core/src/mdb/device.hpp"
#include "plenko-core/src/transport/transport.hpp"

namespace {

// Serves the input as a sequence of reads: each piece starts with a control byte whose low
// bits give the piece's length and whose top bits turn it into a time-out or an I/O error.
class ScriptedTransport final : public plenko::Transport {
public:
    explicit ScriptedTransport(std::string_view script) : script_(script) {}

    plenko::IoResult<std::size_t> read(std::span<char> buffer) override {
        if (script_.empty()) {
            return 0;
        }
        const auto control = static_cast<std::uint8_t>(script_.front());
        script_.remove_prefix(1);
        if ((control & 0xc0) == 0xc0) {
            return std::unexpected(plenko::IoError::timed_out());
        }
        if ((control & 0xc0) == 0x80) {
            return std::unexpected(plenko::IoError::other("injected failure"));
        }
        const std::size_t wanted = std::max<std::size_t>(1, control & 0x3f);
        const std::size_t count = std::min({wanted, buffer.size(), script_.size()});
        if (count == 0) {
            return 0;
        }
        std::copy_n(script_.data(), count, buffer.data());
        script_.remove_prefix(count);
        return count;
    }
    plenko::IoResult<std::size_t> write(std::string_view bytes) override { return bytes.size(); }
    plenko::IoResult<void> flush() override { return {}; }
    void set_read_timeout(std::optional<std::chrono::milliseconds>) override {}

private:
    std::string_view script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    plenko::MdbDevice device(std::make_unique<ScriptedTransport>(script), plenko::MoneyFormat{1, 2});
    // Every call consumes at least one read, so the loop ends within size + 1 calls.
    for (std::size_t calls = 0; calls <= size + 1; ++calls) {
        const auto event = device.next_event();
        if (!event && event.error() == plenko::PlenkoError::mdb("connection closed")) {
            return 0;
        }
    }
    std::abort();  // the end of the input was never reported
}
