#pragma once

// The configuration files the kiosk program's tests give it.

#include <string>

namespace plenko::test {

inline const std::string kBounds = "amount_steps = [500, 1000, 2000]\ncustom_min = 100\ncustom_max = 20000\n";
inline const std::string kTiming =
    "poll_interval_secs = 1\npoll_timeout_secs = 60\nidle_timeout_secs = 60\nresult_screen_secs = 5\n";

// A whole file: `card_reader` is the value of its `kind` key, `topup_bounds` the amount keys of
// the `topup` table, `timing` its durations, and `more` any further tables.
inline std::string kiosk_config(const std::string& card_reader, const std::string& topup_bounds,
                                const std::string& base_url = "http://127.0.0.1:9",
                                const std::string& timing = kTiming, const std::string& more = "") {
    return "[ostrum]\nbase_url = \"" + base_url + "\"\ndevice_token = \"kiosk-token\"\n\n" +
           "[card_reader]\nkind = " + card_reader + "\n\n" + "[topup]\n" + topup_bounds + timing + more;
}

}  // namespace plenko::test
