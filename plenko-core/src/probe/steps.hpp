#pragma once

// The steps of `--probe` that both programs take: the service is not in the way, a card is read
// at the configured reader, and the backend takes the device token. None of them reserves,
// charges or tops up anything: the backend is only asked for the card's balance.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/probe/checklist.hpp"

namespace plenko::probe {

// How long the probe waits for a card at the reader.
inline constexpr std::chrono::seconds kCardWait{30};

// How to reach the service manager; the tests give stand-ins.
struct ServiceManager {
    std::string systemctl = "systemctl";
    // Present while systemd runs the system (the test of sd_booted()); without it no service
    // can be running.
    std::string runtime_dir = "/run/systemd/system";
};

// What to ask the service manager, and how to tell whether a configuration drives the same
// hardware as the probe's own.
struct ServiceQuestion {
    std::string unit;  // "plenko-mdb.service"
    // The probe's configuration file.
    std::string config_path;
    // True when the service's configuration text names the probe's board (or reader).
    std::function<bool(std::string_view service_config_text)> same_hardware;
    ServiceManager manager;
};

// Nothing when the probe may go on; otherwise why not, as a sentence for the installer. The
// service is in the way while it is active or about to be (starting, restarting) and its
// configuration is the probe's own file, names the same hardware, or cannot be read to tell.
[[nodiscard]] std::optional<std::string> service_in_the_way(const ServiceQuestion& question);

// Waits up to `wait` for a card at the configured reader; a checklist line either way.
[[nodiscard]] std::optional<Uid> read_a_card(Checklist& checklist, const CardReaderConfig& config,
                                             std::chrono::milliseconds wait);

// Asks the backend for the card's balance with the configured token: the token is accepted
// when the backend answers with the balance or does not know the card (404), refused on 401 or
// 403. Without a card the backend is not asked, and the step fails.
void ask_the_backend(Checklist& checklist, const OstrumConfig& config, const std::optional<Uid>& uid);

}  // namespace plenko::probe
