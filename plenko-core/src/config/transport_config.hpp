#pragma once

// The `transport` table: how the daemon reaches the MDB interface board. The record lives beside
// the other shared tables because the board's driver opens its link from it; only the daemon's
// configuration file carries the table.

#include <cstdint>
#include <string>
#include <variant>

namespace plenko {

struct TransportConfig {
    struct Serial {
        std::string path;
        std::uint32_t baud = 0;
        friend bool operator==(const Serial&, const Serial&) = default;
    };
    struct Tcp {
        std::string addr;
        friend bool operator==(const Tcp&, const Tcp&) = default;
    };

    std::variant<Serial, Tcp> link;

    friend bool operator==(const TransportConfig&, const TransportConfig&) = default;
};

}  // namespace plenko
