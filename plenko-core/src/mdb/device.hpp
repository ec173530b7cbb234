#pragma once

// The daemon's handle on the MDB interface board: owns the link, frames the line protocol on it
// and remembers the money format the board has been told, so that amounts are written and read
// the same way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/config/transport_config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/proto.hpp"
#include "plenko-core/src/money.hpp"
#include "plenko-core/src/transport/tcp.hpp"
#include "plenko-core/src/transport/transport.hpp"

namespace plenko {

class MdbDevice {
public:
    // One read from the link takes at most this much; longer lines are put together from
    // several reads.
    static constexpr std::size_t kReadBufferSize = 8192;
    // A line from the board may hold at most this many bytes before its line feed. A longer one
    // is dropped, so that a board streaming garbage cannot make the daemon's memory grow.
    static constexpr std::size_t kMaxLineLength = 65536;
    // How long the board has to confirm each setting of the money format.
    static constexpr std::chrono::seconds kConfirmationWindow{2};

    // Connects over TCP within `limits` or opens the serial line as the configuration says; the
    // failure of either is returned unchanged (PlenkoError::Transport). Nothing is sent to the
    // board.
    [[nodiscard]] static Result<MdbDevice> open_from_config(const TransportConfig& transport,
                                                            std::uint32_t scale_factor,
                                                            std::uint32_t decimal_places,
                                                            ConnectLimits limits = {});

    // A device on a link that is already open, with an empty read buffer.
    MdbDevice(std::unique_ptr<Transport> transport, MoneyFormat format);

    // Writes the command's line and one line feed in a single whole-buffer write, without a
    // carriage return and without flushing. A failure is PlenkoError::Mdb with the I/O text.
    [[nodiscard]] Result<void> send(Command command);

    // Reads one line and classifies it. Each read of the link waits at most the link's read
    // time-out. Errors: Timeout (the partial line is lost), Mdb "connection closed" at end of
    // stream (again on every later call), Mdb "stream did not contain valid UTF-8" (the line
    // is dropped), Mdb "line longer than 65536 bytes dropped" (the rest up to the next line
    // feed is skipped), or Mdb with the text of any other read error.
    [[nodiscard]] Result<MdbEvent> next_event();

    // Sends "C,0", then each setting of the money format ("mdb-decimal-places", then
    // "mdb-scale-factor"), and waits up to kConfirmationWindow for "c,SET,OK" after each,
    // ignoring other lines. Fails with PlenkoError::Mdb naming the unconfirmed setting, or with
    // the error of a failed write or read. Leaves the read time-out as it was.
    [[nodiscard]] Result<void> configure_money_format(
        std::chrono::steady_clock::duration confirmation_window = kConfirmationWindow);

    // Forwards to the link: a duration, or nothing for the link's default.
    void set_read_timeout(std::optional<std::chrono::milliseconds> timeout);

    // What ended a wait for input.
    enum class Wake : std::uint8_t { Input, Other, TimedOut };

    // Waits until the board has sent something (or the link has ended or failed, which the next
    // read reports), the descriptor `other` becomes readable, or `timeout` passes; `other` wins
    // when both are ready. Buffered bytes are input at once. A link without a descriptor to
    // watch is always ready: the read that follows then waits out the link's own read time-out.
    [[nodiscard]] Wake wait_for_input(int other, std::chrono::milliseconds timeout);

    // Drops every line the board has sent so far: the buffered bytes and whatever the link
    // holds ready, without waiting for more.
    void discard_unread();

    // True once the link has failed for good: a read reached the end of the stream or failed
    // other than by a time-out, or a write failed. A garbled or over-long line does not count;
    // the board is still there.
    [[nodiscard]] bool link_lost() const noexcept { return link_lost_; }

    [[nodiscard]] MoneyFormat money_format() const noexcept { return format_; }

private:
    enum class Fill : std::uint8_t { Data, EndOfStream };

    [[nodiscard]] Result<Fill> fill_buffer();
    [[nodiscard]] Result<MdbEvent> classify(std::string_view line) const;
    [[nodiscard]] Result<void> confirm_setting(const std::string& key, std::uint32_t value,
                                               std::chrono::steady_clock::duration confirmation_window);

    MoneyFormat format_;
    std::vector<char> buffer_;
    std::size_t buffer_begin_ = 0;  // the unread bytes are [buffer_begin_, buffer_end_)
    std::size_t buffer_end_ = 0;
    std::string pending_line_;  // a line that spans several reads, put together here
    bool skipping_long_line_ = false;
    std::size_t skipped_bytes_ = 0;  // of the overlong line being skipped, since the last report
    bool link_lost_ = false;
    std::unique_ptr<Transport> transport_;
};

}  // namespace plenko
