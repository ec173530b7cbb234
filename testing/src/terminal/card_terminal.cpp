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

}  // namespace plenko::testing
