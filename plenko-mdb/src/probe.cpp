/*
 * Runs the installer's checklist from top to bottom, with one checklist collecting each step's
 * result and supplying the exit status. A configuration that does not load, or a service in the
 * way, ends the run early, since the later steps need the settings and the hardware to themselves.
 * After that, a failed board step does not stop the card and backend steps, so one run can show
 * several faults.
 */
#include "plenko-mdb/src/probe.hpp"

#include <optional>
#include <string_view>

#include "plenko-mdb/src/board_link.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "plenko-mdb/src/daemon_events.hpp"

namespace plenko {

namespace {

constexpr std::string_view kUnit = "plenko-mdb.service";

// Records its own pass or failure in the checklist, so on an empty result the caller only has to
// return the exit status.
std::optional<Config> load_config(probe::Checklist& checklist, const std::string& path) {
    const std::string step = "configuration " + path;
    const auto text = read_text_file(path);
    if (!text) {
        checklist.fail(step, text.error().display());
        return std::nullopt;
    }
    auto config = Config::from_toml_str(*text);
    if (!config) {
        checklist.fail(step, config.error().display());
        return std::nullopt;
    }
    checklist.pass(step, "loaded");
    return std::move(*config);
}

// A scale factor of 1 with 2 decimal places gives "scale factor 1, 2 decimal places".
std::string money_format_text(const MdbConfig& mdb) {
    return "scale factor " + std::to_string(mdb.scale_factor) + ", " + std::to_string(mdb.decimal_places) +
           " decimal places";
}

}  // namespace

int run_daemon_probe(std::ostream& out, const DaemonProbeOptions& options) {
    probe::Checklist checklist(out);
    const auto config = load_config(checklist, options.config_path);
    if (!config) {
        return checklist.exit_status();
    }

    // The board takes one link at a time and the reader one reader: a probe beside the
    // running daemon would cut into a customer's vend.
    const auto in_the_way = probe::service_in_the_way({
        .unit = std::string(kUnit),
        .config_path = options.config_path,
        .same_hardware =
            [&config](std::string_view text) {
                const auto other = Config::from_toml_str(text);
                // Sharing either the board or the reader is enough to count as a conflict. A text
                // that does not parse counts as one too, because its hardware cannot be ruled out.
                return !other || other->transport == config->transport ||
                       other->card_reader == config->card_reader;
            },
        .manager = options.service_manager,
    });
    if (in_the_way) {
        checklist.fail("service", *in_the_way);
        return checklist.exit_status();
    }

    {
        const std::string step = "board " + transport_text(config->transport);
        // No stop descriptor: an installer's Ctrl-C ends the probe at once, and a connect that
        // gets no answer gives up after its own deadline.
        const auto board = connect_board(config->transport, config->mdb, -1);
        if (board) {
            checklist.pass(step, "money format agreed (" + money_format_text(config->mdb) + ")");
        } else if (board.error().step == BoardLinkFailure::Step::Open) {
            checklist.fail(step, "cannot open: " + board.error().error.display());
        } else {
            checklist.fail(step, "money format not agreed: " + board.error().error.display());
        }
    }

    // The board result was destroyed with the block above, so it is not held while waiting for a
    // card.
    const auto uid = probe::read_a_card(checklist, config->card_reader, options.card_wait);
    probe::ask_the_backend(checklist, config->ostrum, uid);
    return checklist.exit_status();
}

}  // namespace plenko
