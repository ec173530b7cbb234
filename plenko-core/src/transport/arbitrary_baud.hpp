#pragma once

// Linux lets a serial port run at any rate, not only at the ones with a speed constant, through
// the termios2 interface. Its kernel header cannot be included together with <termios.h>, so
// this part lives in a translation unit of its own.

#include <cstdint>

#include "plenko-core/src/transport/io.hpp"

namespace plenko {

// Sets both directions of the open port `fd` to `baud` and leaves every other setting alone.
[[nodiscard]] IoResult<void> set_arbitrary_baud(int fd, std::uint32_t baud);

}  // namespace plenko
