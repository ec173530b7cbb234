#pragma once

// The daemon's way to the board: open the configured link, give its reads the daemon's
// time-out and agree the money format. Start-up does this once; the daemon loop does it again
// whenever the link was lost.

#include <chrono>
#include <cstdint>
#include <expected>

#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/device.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"

namespace plenko {

// How long one read from the board may wait outside a session's own deadlines.
inline constexpr std::chrono::seconds kLinkReadTimeout{2};

struct BoardLinkFailure {
    // The step that failed; start-up names it in its stop message.
    enum class Step : std::uint8_t { Open, MoneyFormat };

    Step step;
    PlenkoError error;
};

// A board ready for vend cycles: linked as `transport` says, its reads limited to
// kLinkReadTimeout, the money format of `mdb` confirmed by the board (which is left disabled).
// A TCP connect gives up after ConnectLimits::kTimeout, or at once when `stop_fd` becomes
// readable (-1: nothing to watch).
[[nodiscard]] std::expected<MdbDevice, BoardLinkFailure> connect_board(const TransportConfig& transport,
                                                                       const MdbConfig& mdb, int stop_fd);

}  // namespace plenko
