/*
 * Holds the help text and turns the command line into an Options value, in one pass from left to
 * right that stops at the first error. Options that need a value take the argument after them, and
 * the index moves past it. Paths and the program name are stored as given, without a look at the
 * file system; only the session timeout is converted and checked for its range. When an option is
 * repeated, the last value wins.
 */
#include "tools/plenko-sim/src/options.hpp"

#include <charconv>

namespace plenko::sim {

namespace {

// Long enough for any demonstration, short enough that a walk-away never looks like a hang.
constexpr std::uint64_t kMaxSessionTimeoutSecs = 3600;

}  // namespace

std::string_view usage() {
    return R"(Usage: plenko-sim --scenario FILE [options]

Simulates, on 127.0.0.1 only, everything around plenko-mdb and plenko-topup: an MDB interface
board over TCP, a serial card reader on a pseudo-terminal and an ostrum service over HTTPS with
a private CA and an in-memory ledger. The scenario file lists the cards, how their top-ups end,
the customers who come to the vending machine and the faults on their way.

Options:
  --scenario FILE        cards, top-up outcomes, customers and faults to play (required)
  --write-config PATH    write the configuration for the programs to PATH (mode 0600) and keep
                         it; without this option it goes to a temporary directory
  --run PROGRAM          start PROGRAM (plenko-mdb or plenko-topup) with that configuration,
                         show its log among the transcript and stop it at the end
  --interactive          after the scripted customers, read customers from standard input:
                         a card UID, optionally followed by "buys ITEM PRICE [fails CODE]",
                         "cancels" or "expect OUTCOME"; "ledger" shows the ledger, "quit" ends
  --session-timeout SECS mdb.session_timeout_secs in the configuration (default 3)
  --metrics-file PATH    metrics.textfile in the configuration: the program writes its metrics
                         there for node_exporter (a name ending in .prom)
  --help                 show this text

Without --interactive the simulator ends after the last scripted customer, once the backend
holds no open reservation (it waits up to 45 s for that); with no scripted customers it runs
until Ctrl-C (or until the program started with --run ends). Exit status: 0 when every
customer ended as the scenario expects and the ledger settled, 1 otherwise, 2 for a usage or
scenario error, 128+N after signal N.
)";
}

// Expects the arguments without the program's own name. A bare word that does not follow an option
// needing a value is rejected as an unknown option.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    bool have_scenario = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Advances i, so call it once per option. An empty argument counts as missing, but one
        // that starts with dashes is accepted: "--run --interactive" takes "--interactive" as the
        // program.
        const auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return std::unexpected(std::string(argument) + " needs a value");
            }
            return arguments[++i];
        };

        // Returns at once, so help works without --scenario and whatever follows it is not
        // examined. An error earlier on the line still comes first.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--interactive") {
            options.typing = Typing::On;
            continue;
        }
        // Names are checked before a value is fetched, so a mistyped last option is reported as
        // unknown rather than as lacking a value. A new option with a value must be added both
        // here and in the chain below, whose final else takes whatever is left as
        // --session-timeout.
        if (argument != "--scenario" && argument != "--write-config" && argument != "--run" &&
            argument != "--session-timeout" && argument != "--metrics-file") {
            return std::unexpected("unknown option " + std::string(argument));
        }
        const auto given = value();
        if (!given) {
            return std::unexpected(given.error());
        }
        if (argument == "--scenario") {
            options.scenario_path = std::string(*given);
            have_scenario = true;
        } else if (argument == "--write-config") {
            options.config_path = std::string(*given);
        } else if (argument == "--run") {
            options.program = std::string(*given);
        } else if (argument == "--metrics-file") {
            options.metrics_path = std::string(*given);
        } else {
            std::uint64_t seconds = 0;
            const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), seconds);
            // from_chars stops at the first character that is no digit, so "12s" leaves end before
            // the "s" and is refused. "-1" fails as well, because the type is unsigned. 0 and 3600
            // are both accepted.
            if (error != std::errc() || end != given->data() + given->size() ||
                seconds > kMaxSessionTimeoutSecs) {
                // The limit is written out in this text, so change it together with
                // kMaxSessionTimeoutSecs.
                return std::unexpected("--session-timeout needs whole seconds from 0 to 3600");
            }
            options.session_timeout_secs = seconds;
        }
    }
    // Checked after the loop, since --scenario may stand anywhere among the options.
    if (!have_scenario) {
        return std::unexpected(std::string("--scenario FILE is required"));
    }
    return options;
}

}  // namespace plenko::sim
