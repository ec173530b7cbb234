#pragma once

// A serial card reader device played on a pseudo-terminal: the daemon opens the slave side as
// its reader's serial line, and the test presents cards by writing "CARD:<uid>" lines on the
// master side. The line is raw from the start, so a card presented before the daemon opens the
// device waits in the terminal's buffer unchanged and is read by the first poll.

#include <string>

namespace plenko::test {

class CardTerminal {
public:
    // Opens the pseudo-terminal; a failure aborts the caller with a message.
    CardTerminal();
    CardTerminal(const CardTerminal&) = delete;
    CardTerminal& operator=(const CardTerminal&) = delete;
    ~CardTerminal();

    // The path the daemon's configuration names as the reader's device.
    [[nodiscard]] const std::string& device_path() const noexcept { return device_path_; }

    // Sends "CARD:<uid>" and a line feed, as a reader does when a card is held to it.
    void present(const std::string& uid) const;
    // Sends bytes exactly as given.
    void send_raw(const std::string& bytes) const;

private:
    int master_ = -1;
    int slave_ = -1;  // held so that the line stays raw and never reads as hung up
    std::string device_path_;
};

}  // namespace plenko::test
