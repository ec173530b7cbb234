/*
 * Runs the kiosk's checks in a fixed order and reports each through one checklist, whose exit
 * status is the result. A configuration that does not load, or a service in the way, ends the run
 * early, because the card and backend steps need the parsed settings and a free reader. The
 * backend step runs whatever the card step returned.
 */
#include "plenko-topup/src/probe.hpp"

#include <optional>
#include <string_view>

#include "plenko-topup/src/config.hpp"

namespace plenko {

int run_kiosk_probe(std::ostream& out, const KioskProbeOptions& options) {
    probe::Checklist checklist(out);
    const std::string step = "configuration " + options.config_path;
    const auto text = read_text_file(options.config_path);
    if (!text) {
        checklist.fail(step, text.error().display());
        return checklist.exit_status();
    }
    const auto config = TopupAppConfig::from_toml_str(*text);
    if (!config) {
        checklist.fail(step, config.error().display());
        return checklist.exit_status();
    }
    checklist.pass(step, "loaded");

    // A serial reader serves one program at a time: the running kiosk would lose its cards.
    const auto in_the_way = probe::service_in_the_way({
        .unit = "plenko-topup.service",
        .config_path = options.config_path,
        .same_hardware =
            [&config](std::string_view service_text) {
                // A service configuration that does not parse counts as using the same reader, so
                // in doubt the probe stops rather than compete for it.
                const auto other = TopupAppConfig::from_toml_str(service_text);
                return !other || other->card_reader == config->card_reader;
            },
        .manager = options.service_manager,
    });
    if (in_the_way) {
        checklist.fail("service", *in_the_way);
        return checklist.exit_status();
    }

    const auto uid = probe::read_a_card(checklist, config->card_reader, options.card_wait);
    probe::ask_the_backend(checklist, config->ostrum, uid);
    return checklist.exit_status();
}

}  // namespace plenko
