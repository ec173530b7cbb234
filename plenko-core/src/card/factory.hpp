#pragma once

// Builds the configured card reader at start-up, the same way in both programs.

#include <memory>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/config_common.hpp"
#include "plenko-core/src/error.hpp"

namespace plenko {

// The reader for `config`. An rc522 is refused with PlenkoError::Config, whose text is the whole
// message a program stops with; a serial reader that cannot be opened fails with the reader's
// own error (PlenkoError::Transport). Nothing is started or opened for a Proxmark3; its problems
// show when a card is read.
[[nodiscard]] Result<std::unique_ptr<CardReader>> build_card_reader(const CardReaderConfig& config);

}  // namespace plenko
