#include "plenko-topup/src/config.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "plenko-core/src/config/config_map.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

namespace {

using config_map::Mapper;

// What the checks after the mapping accept; the mapping's own errors state these ranges.
constexpr config_map::AcceptedRange kCents{1, kMaxConfiguredCents};
constexpr config_map::AcceptedRange kPollIntervals{1, std::numeric_limits<std::uint64_t>::max()};

Result<TopupConfig> map_topup(const Mapper& m, const toml::table& root) {
    PLENKO_TRY(table, m.table(root, "topup"));
    PLENKO_TRY(amount_steps, m.u64_array(*table, "amount_steps", kCents));
    PLENKO_TRY(custom_min, m.u64(*table, "custom_min", kCents));
    PLENKO_TRY(custom_max, m.u64(*table, "custom_max", kCents));
    PLENKO_TRY(poll_interval_secs, m.u64(*table, "poll_interval_secs", kPollIntervals));
    PLENKO_TRY(poll_timeout_secs, m.u64(*table, "poll_timeout_secs"));
    PLENKO_TRY(idle_timeout_secs, m.u64(*table, "idle_timeout_secs"));
    PLENKO_TRY(result_screen_secs, m.u64(*table, "result_screen_secs"));
    return TopupConfig{std::move(amount_steps), custom_min,        custom_max,        poll_interval_secs,
                       poll_timeout_secs,       idle_timeout_secs, result_screen_secs};
}

// The checks a mapped `topup` table must pass, in the order they are reported.
std::optional<PlenkoError> check_topup(const TopupConfig& topup) {
    const std::string min = std::to_string(topup.custom_min);
    const std::string max = std::to_string(topup.custom_max);
    if (topup.custom_min > topup.custom_max) {
        return PlenkoError::config("topup.custom_min (" + min + ") must not exceed topup.custom_max (" + max +
                                   ")");
    }
    // A top-up of nothing would send an intent for 0.00 and thank the customer for it. The
    // steps lie within the bounds, so this holds for every tile too.
    if (topup.custom_min == 0) {
        return PlenkoError::config("topup.custom_min must be at least 1");
    }
    if (topup.poll_interval_secs == 0) {
        return PlenkoError::config("topup.poll_interval_secs must be at least 1");
    }
    for (const std::uint64_t step : topup.amount_steps) {
        if (step < topup.custom_min || step > topup.custom_max) {
            return PlenkoError::config("topup.amount_steps entry " + std::to_string(step) + " is outside [" +
                                       min + ", " + max + "]");
        }
    }
    // The steps lie within the bounds by now, so the upper bound limits every configured amount.
    // A larger one would wrap around in the window, which holds cents as signed 32-bit values.
    if (topup.custom_max > kMaxConfiguredCents) {
        return PlenkoError::config("topup.custom_max (" + max + ") must not exceed " +
                                   std::to_string(kMaxConfiguredCents) + " cents");
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t TopupConfig::clamp(std::uint64_t amount) const noexcept {
    if (amount < custom_min) {
        return custom_min;
    }
    if (amount > custom_max) {
        return custom_max;
    }
    return amount;
}

Result<TopupAppConfig> TopupAppConfig::from_toml_str(std::string_view text) {
    const Mapper mapper(text);
    PLENKO_TRY(root, mapper.parse());
    // Tables are mapped in the record's field order, so the first problem in that order wins.
    PLENKO_TRY(ostrum, config_map::map_ostrum(mapper, root));
    PLENKO_TRY(card_reader, config_map::map_card_reader(mapper, root));
    PLENKO_TRY(topup, map_topup(mapper, root));
    if (auto problem = check_topup(topup)) {
        return std::unexpected(std::move(*problem));
    }
    PLENKO_TRY(metrics, config_map::map_metrics(mapper, root));
    return TopupAppConfig{std::move(ostrum), std::move(card_reader), std::move(topup), std::move(metrics)};
}

}  // namespace plenko
