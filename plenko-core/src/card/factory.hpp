#pragma once

// Builds the configured card reader at start-up, the same way in both programs.

#include <memory>
#include <string_view>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/error.hpp"

namespace plenko {

// The whole stop message when the configuration names the rc522 reader.
inline constexpr std::string_view kRc522NotBuiltMessage =
    "rc522 reader configured but binary built without the 'rc522' feature";

// The reader for `config`. An rc522 is refused with PlenkoError::Config, whose text is
// kRc522NotBuiltMessage, the whole message a program stops with; a serial reader that cannot be
// opened fails with the reader's own error (PlenkoError::Transport). Nothing is started or opened
// for a Proxmark3; its problems show when a card is read.
[[nodiscard]] Result<std::unique_ptr<CardReader>> build_card_reader(const CardReaderConfig& config);

}  // namespace plenko
