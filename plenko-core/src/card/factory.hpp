#pragma once

// Builds the configured card reader at start-up, the same way in both programs.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "card/reader.hpp"
#include "config_common.hpp"

namespace plenko {

// The whole stop message when the configuration names the rc522 reader.
inline constexpr std::string_view kRc522NotBuiltMessage =
    "rc522 reader configured but binary built without the 'rc522' feature";

// The reader for `config`, or the complete line with which the program stops: the rc522
// message alone, or "open serial card reader: " and the error's debugging form. Nothing is
// started or opened for a Proxmark3; its problems show when a card is read.
[[nodiscard]] std::expected<std::unique_ptr<CardReader>, std::string> build_card_reader(
    const CardReaderConfig& config);

}  // namespace plenko
