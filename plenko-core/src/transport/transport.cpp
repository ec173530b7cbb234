/*
 * Drains a buffer through the derived class's write(), cutting off the accepted front after each
 * call; an empty buffer makes no call.
 */
#include "plenko-core/src/transport/transport.hpp"

namespace plenko {

IoResult<void> Transport::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = write(bytes);
        if (!written) {
            if (written.error().kind == IoError::Kind::Interrupted) {
                continue;
            }
            return std::unexpected(written.error());
        }
        // Counting zero as progress would repeat the same call forever.
        if (*written == 0) {
            return std::unexpected(IoError::other("failed to write whole buffer"));
        }
        bytes.remove_prefix(*written);
    }
    return {};
}

}  // namespace plenko
