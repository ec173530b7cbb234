#include "plenko-core/src/transport/transport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace plenko {
namespace {

// A transport whose writes follow a script: each call takes the next outcome, either a number
// of bytes to accept or an error. Real links cannot be made to accept nothing on demand.
class ScriptedWrites final : public Transport {
public:
    explicit ScriptedWrites(std::deque<IoResult<std::size_t>> outcomes) : outcomes_(std::move(outcomes)) {}

    IoResult<std::size_t> read(std::span<char>) override { return 0; }
    IoResult<std::size_t> write(std::string_view bytes) override {
        ++calls;
        if (outcomes_.empty()) {
            ADD_FAILURE() << "write called after the script ended";
            return 0;
        }
        auto outcome = outcomes_.front();
        outcomes_.pop_front();
        if (outcome) {
            *outcome = std::min(*outcome, bytes.size());
            written.append(bytes.substr(0, *outcome));
        }
        return outcome;
    }
    IoResult<void> flush() override { return {}; }
    void set_read_timeout(std::optional<std::chrono::milliseconds>) override {}

    std::string written;
    int calls = 0;

private:
    std::deque<IoResult<std::size_t>> outcomes_;
};

TEST(TransportTest, WriteAllRepeatsUntilEveryByteIsWritten) {
    const std::string kLine = "C,VEND,1.50\n";
    const auto interrupted = std::unexpected(IoError::from_errno(EINTR));
    const auto reset = std::unexpected(IoError::from_errno(ECONNRESET));
    const struct {
        const char* name;
        std::string line;
        std::deque<IoResult<std::size_t>> outcomes;
        IoResult<void> expected;
        std::string written;
    } cases[] = {
        {"at once", kLine, {100}, {}, kLine},
        {"in pieces", kLine, {2, 5, 100}, {}, kLine},
        {"interrupted", kLine, {interrupted, 4, interrupted, 100}, {}, kLine},
        {"nothing accepted",
         kLine,
         {4, 0},
         std::unexpected(IoError::other("failed to write whole buffer")),
         "C,VE"},
        {"failed", kLine, {4, reset}, reset, "C,VE"},
        // Nothing to write needs no call at all: a zero-length write could read as an end.
        {"nothing to write", "", {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWrites transport(c.outcomes);
        EXPECT_EQ(transport.write_all(c.line), c.expected);
        EXPECT_EQ(transport.written, c.written);
        EXPECT_EQ(transport.calls, static_cast<int>(c.outcomes.size()));
    }
}

}  // namespace
}  // namespace plenko
