#pragma once

// One vend cycle at the machine: read a card, offer its balance, reserve the selected price,
// approve or deny, then commit or release according to the machine's report.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/config.hpp"
#include "plenko-core/src/error.hpp"
#include "plenko-core/src/mdb/device.hpp"

namespace plenko {

// How a cycle that did not fail ended.
enum class Outcome : std::uint8_t { Committed, Denied, Released, NoCard, SessionTimeout };

[[nodiscard]] std::string_view outcome_name(Outcome outcome) noexcept;

class Session {
public:
    // The device must already have agreed the money format with the board.
    Session(std::unique_ptr<CardReader> reader, MdbDevice device, OstrumClient client, MdbConfig settings);

    // Runs one cycle from "C,1" to the end of the vend. An error ends the cycle at once, without
    // further commands to the board or requests to the backend.
    [[nodiscard]] Result<Outcome> run_cycle();

private:
    // A point on the monotonic clock, or none when the configured wait is too long to represent.
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    enum class WaitEnd : std::uint8_t { Event, Expired };
    struct Waited {
        WaitEnd end = WaitEnd::Expired;
        MdbEvent event;
    };

    [[nodiscard]] Deadline deadline_from_now() const;
    // Reads the next event, waiting no longer than the deadline.
    [[nodiscard]] Result<Waited> next_event_before(const Deadline& deadline);
    [[nodiscard]] Result<Outcome> wait_for_selection(const std::string& uid);
    [[nodiscard]] Result<Outcome> vend(const std::string& uid, const MdbEvent& request);
    [[nodiscard]] Result<Outcome> commit_with_retries(const std::string& uuid);
    [[nodiscard]] Result<Outcome> release(const std::string& uuid);

    std::unique_ptr<CardReader> reader_;
    MdbDevice device_;
    OstrumClient client_;
    MdbConfig settings_;
};

}  // namespace plenko
