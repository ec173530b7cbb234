#pragma once

#include <deque>
#include <vector>

#include "plenko-core/src/card/reader.hpp"

namespace plenko {

// A reader without hardware: hands out the UIDs it was built with, in order, then nothing
// for ever. The programs build it with an empty list, so it never reports a card.
class MockCardReader final : public CardReader {
public:
    explicit MockCardReader(std::vector<Uid> uids = {});

    [[nodiscard]] Result<std::optional<Uid>> read_uid() override;
    // The list stands for cards yet to be shown, not for cards that waited: it stays.
    void discard_pending() override {}

private:
    std::deque<Uid> pending_;
};

}  // namespace plenko
