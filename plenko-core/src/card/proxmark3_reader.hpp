#pragma once

// The card reader for a Proxmark3 RFID tool. It does not talk to the tool itself: every poll
// runs the Proxmark3 client program once with one client command and reads the card's
// identifier out of the program's text output.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/config/config_common.hpp"

namespace plenko {

struct ChildFailure;

// The text without terminal escape sequences. A sequence starts at ESC (0x1B) and runs up to
// and including the next ASCII letter; an ESC without a letter after it removes everything
// to the end of the text.
[[nodiscard]] std::string strip_ansi(std::string_view text);

// The hexadecimal digits at the start of a text, unchanged in case. Tabs, spaces and the
// separators "-", "." and ":" between them are skipped; any other character ends the walk.
// An odd last digit is dropped, so the result always consists of whole bytes.
[[nodiscard]] std::string collect_hex_bytes(std::string_view text);

// The UID in the client's cleaned and upper-cased output: the digits after "MCD" followed by
// those after "MSN" when both are present, otherwise the first "UID" line with at least four
// digits, otherwise nothing.
[[nodiscard]] std::optional<Uid> parse_uid(std::string_view text);

class Proxmark3CardReader final : public CardReader {
public:
    // `pm3` is the client program (a name without a slash is looked up in PATH), `port` the
    // tool's serial device, `command` the client command, `timeout` the longest one client run
    // may take. Nothing is checked or started here.
    Proxmark3CardReader(std::string pm3, std::string port, std::string command, std::chrono::seconds timeout);
    explicit Proxmark3CardReader(const CardReaderKind::Proxmark3& settings);

    // Runs the client once: "-p" port "-c" command as separate arguments, never through a
    // shell. Returns the UID in upper-case hexadecimal, nothing when no card was in the field,
    // or PlenkoError::Transport when the client could not be started, overran the time-out or
    // wrote more than kMaxChildOutput (it is then killed and reaped) or failed for another
    // reason.
    [[nodiscard]] Result<std::optional<Uid>> read_uid() override;
    // Each poll asks the tool for the card in its field now, so nothing is ever kept waiting.
    void discard_pending() override {}

private:
    [[nodiscard]] PlenkoError failure_error(const ChildFailure& failure) const;

    std::string pm3_;
    std::string port_;
    std::string command_;
    std::chrono::seconds timeout_;
};

}  // namespace plenko
