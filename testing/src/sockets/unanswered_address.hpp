#pragma once

// An address that neither takes nor refuses a connection, like a board whose host has gone
// away without a word: a listening socket on 127.0.0.1 whose backlog is full, so that the
// kernel drops every further SYN and a connect waits for an answer that never comes (without
// a limit of its own, about two minutes of SYN retries).
//
//     auto quiet = must(UnansweredAddress::open());
//     ... let the program under test connect to quiet.addr() ...
//     ASSERT_TRUE(quiet.wait_for_caller(5s));  // its connect is now waiting

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class UnansweredAddress {
public:
    // Listens with the smallest backlog and fills it with connections of its own, which it
    // never accepts. The error names the step that failed.
    [[nodiscard]] static std::expected<UnansweredAddress, std::string> open();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // "127.0.0.1:<port>"
    [[nodiscard]] std::string addr() const;

    // True once some connection attempt is waiting for this address's answer (the kernel shows
    // it as SYN_SENT in /proc/net/tcp); false when none came within `timeout`.
    [[nodiscard]] bool wait_for_caller(std::chrono::milliseconds timeout) const;

private:
    UnansweredAddress(UniqueFd listener, std::uint16_t port) : listener_(std::move(listener)), port_(port) {}

    UniqueFd listener_;
    std::vector<UniqueFd> fillers_;
    std::uint16_t port_;
};

}  // namespace plenko::testing
