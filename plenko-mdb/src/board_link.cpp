/*
 * Brings the board to a usable state in a fixed order, naming the step that failed.
 */
#include "plenko-mdb/src/board_link.hpp"

#include <utility>

namespace plenko {

std::expected<MdbDevice, BoardLinkFailure> connect_board(const TransportConfig& transport,
                                                         const MdbConfig& mdb, int stop_fd) {
    auto device = MdbDevice::open_from_config(transport, mdb.scale_factor, mdb.decimal_places,
                                              ConnectLimits{.stop_fd = stop_fd});
    if (!device) {
        return std::unexpected(BoardLinkFailure{BoardLinkFailure::Step::Open, device.error()});
    }
    device->set_read_timeout(kLinkReadTimeout);
    // The time-out is set by now, so this exchange already runs under it. A failure destroys
    // `device`, and the next attempt opens a new one.
    if (auto configured = device->configure_money_format(); !configured) {
        return std::unexpected(BoardLinkFailure{BoardLinkFailure::Step::MoneyFormat, configured.error()});
    }
    return std::move(*device);
}

}  // namespace plenko
