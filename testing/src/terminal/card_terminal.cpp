#include "testing/src/terminal/card_terminal.hpp"

#include <utility>

namespace plenko::testing {

CardTerminal::CardTerminal(PseudoTerminal line) : line_(std::move(line)) {}

std::expected<CardTerminal, std::string> CardTerminal::open() {
    auto line = PseudoTerminal::open(PseudoTerminal::LineMode::Raw);
    if (!line) {
        return std::unexpected(line.error());
    }
    if (auto set_up = line->make_writes_non_blocking(); !set_up) {
        return std::unexpected(set_up.error());
    }
    return CardTerminal(std::move(*line));
}

std::expected<void, std::string> CardTerminal::present(const std::string& uid) const {
    if (auto written = line_.write("CARD:" + uid + "\n"); !written) {
        return std::unexpected("card reader: " + written.error());
    }
    return {};
}

std::expected<void, std::string> CardTerminal::hold_until(
    const std::string& uid, const std::function<bool(std::chrono::milliseconds wait)>& read,
    std::chrono::milliseconds patience) const {
    // Long enough for a poll to take the card in, short enough to show it again soon.
    constexpr std::chrono::milliseconds kBetweenShows{1000};
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto shown = present(uid); !shown) {
            return shown;
        }
        if (read(kBetweenShows)) {
            return {};
        }
    }
    return std::unexpected("card reader: card " + uid + " was not read within the patience");
}

}  // namespace plenko::testing
