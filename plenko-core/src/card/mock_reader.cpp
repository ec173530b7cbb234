/*
 * Hands out the queued UIDs front to back, one per call; an emptied queue gives nothing, never an
 * error.
 */
#include "plenko-core/src/card/mock_reader.hpp"

namespace plenko {

MockCardReader::MockCardReader(std::vector<Uid> uids) : pending_(uids.begin(), uids.end()) {}

Result<std::optional<Uid>> MockCardReader::read_uid() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    Uid uid = std::move(pending_.front());
    pending_.pop_front();
    return uid;
}

}  // namespace plenko
