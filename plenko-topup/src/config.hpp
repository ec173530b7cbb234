#pragma once

// The kiosk's configuration file: the `ostrum` and `card_reader` tables it shares with the
// daemon, its own `topup` table with the amounts a customer may choose and the kiosk's timing,
// and the optional shared `metrics` table. Other tables and keys (the daemon's `transport` and
// `mdb`) are ignored.

#include <cstdint>
#include <string_view>
#include <vector>

#include "plenko-core/src/config/config_common.hpp"
#include "plenko-core/src/error.hpp"

namespace plenko {

// The window keeps amounts as signed 32-bit cents, so no configured amount may exceed this.
inline constexpr std::uint64_t kMaxConfiguredCents = 2147483647;

// The `topup` table. Amounts are whole euro cents, durations whole seconds.
struct TopupConfig {
    std::vector<std::uint64_t> amount_steps;  // the tiles, in the order given
    std::uint64_t custom_min = 0;
    std::uint64_t custom_max = 0;
    std::uint64_t poll_interval_secs = 1;
    std::uint64_t poll_timeout_secs = 0;
    std::uint64_t idle_timeout_secs = 0;
    std::uint64_t result_screen_secs = 0;

    // `amount` bounded to [custom_min, custom_max]. Needs custom_min <= custom_max, which every
    // loaded configuration guarantees.
    [[nodiscard]] std::uint64_t clamp(std::uint64_t amount) const noexcept;

    friend bool operator==(const TopupConfig&, const TopupConfig&) = default;
};

// The kiosk's whole file.
struct TopupAppConfig {
    OstrumConfig ostrum;
    CardReaderConfig card_reader;
    TopupConfig topup;
    MetricsConfig metrics;

    // Parses and checks the whole file. Every failure is PlenkoError::Config and only the first
    // failing check is reported. Guarantees 1 <= custom_min <= custom_max <= kMaxConfiguredCents,
    // poll_interval_secs >= 1 and every amount step within [custom_min, custom_max].
    [[nodiscard]] static Result<TopupAppConfig> from_toml_str(std::string_view text);

    friend bool operator==(const TopupAppConfig&, const TopupAppConfig&) = default;
};

}  // namespace plenko
