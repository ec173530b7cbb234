#pragma once

// The one operation every card reader offers. Callers poll it while they wait for a card.

#include <optional>
#include <string>

#include "plenko-core/src/error.hpp"

namespace plenko {

// A card identifier as the reader delivered it.
using Uid = std::string;

class CardReader {
public:
    virtual ~CardReader() = default;

    // A UID when a card was seen during this call, nothing when none was (the normal result of
    // a poll without a card), or an error. A reader is used by one thread at a time but may be
    // moved to another thread.
    [[nodiscard]] virtual Result<std::optional<Uid>> read_uid() = 0;

    // False while the reader knows its device to be away (unplugged, hung up) and waits for it
    // to come back; true for readers that cannot tell.
    [[nodiscard]] virtual bool device_present() const noexcept { return true; }
};

}  // namespace plenko
