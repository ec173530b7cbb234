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

    // Forgets every card the reader has taken in and not handed out yet, and whatever its
    // device has sent that nobody has read. A caller calls it when it begins to wait for a new
    // customer's card: a card held to the reader while nobody waited for one belongs to someone
    // who may have left, and must never be taken for the card shown now.
    virtual void discard_pending() = 0;
};

}  // namespace plenko
