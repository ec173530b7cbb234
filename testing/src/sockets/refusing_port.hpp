#pragma once

// A TCP port on 127.0.0.1 that is bound but not listening, so that connecting to it is refused
// for as long as the object lives: a board that is switched off.

#include <cstdint>
#include <string>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class RefusingPort {
public:
    // Throws std::runtime_error when no loopback port can be bound.
    RefusingPort();

    // "127.0.0.1:<port>".
    [[nodiscard]] std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace plenko::testing
