/*
 * Carries out the probe's shared steps. The first asks systemctl about the unit, finds the
 * configuration the service runs with and compares it with the probe's own, returning a sentence
 * if the two could clash. The card step then polls the reader until a card, an error or the
 * deadline, and the card's id feeds the backend step, which judges the token by the answer to a
 * balance request. The last two write their results to the checklist.
 */
#include "plenko-core/src/probe/steps.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/src/config/config_describe.hpp"
#include "plenko-core/src/process/child_process.hpp"
#include "plenko-core/src/text.hpp"

namespace plenko::probe {

namespace {

constexpr std::chrono::seconds kServiceManagerPatience{10};
constexpr std::string_view kConfigVariable = "PLENKO_CONFIG=";

// Values as systemctl printed them; a property absent from its output is an empty string.
struct ServiceState {
    std::string active_state;
    std::string main_pid;
    std::string environment;  // the unit's Environment=, space-separated assignments
};

// Finds the line "property=value" and returns the value, or an empty view if there is none. From
// "ActiveState=active\nMainPID=712\n", MainPID gives "712". The result points into the output, so
// it must be copied before the output goes.
std::string_view value_of(std::string_view output, std::string_view property) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        if (line.starts_with(property) && line.size() > property.size() && line[property.size()] == '=') {
            return line.substr(property.size() + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return {};
}

// Nothing on a box without a service manager to ask; an error when it could not answer.
std::expected<std::optional<ServiceState>, std::string> ask_service_manager(const ServiceQuestion& question) {
    std::error_code ignored;
    // The error code overload does not throw; a directory that cannot be examined counts as
    // absent.
    if (!std::filesystem::is_directory(question.manager.runtime_dir, ignored)) {
        return std::nullopt;
    }
    const std::array<std::string, 5> arguments{"show", "--property=ActiveState", "--property=MainPID",
                                               "--property=Environment", question.unit};
    const auto outcome = run_child(question.manager.systemctl, arguments,
                                   std::chrono::steady_clock::now() + kServiceManagerPatience);
    // A systemctl that could not be started is treated like a box without a service manager, while
    // the failures below become errors and make the caller refuse the probe.
    if (!outcome && outcome.error().kind == ChildFailure::Kind::Spawn) {
        return std::nullopt;
    }
    if (!outcome) {
        return std::unexpected(std::string("no answer in time"));
    }
    if (!outcome->succeeded()) {
        return std::unexpected(describe_wait_status(outcome->wait_status) + ": " +
                               std::string(trim_unicode_whitespace(outcome->err)));
    }
    return ServiceState{std::string(value_of(outcome->out, "ActiveState")),
                        std::string(value_of(outcome->out, "MainPID")),
                        std::string(value_of(outcome->out, "Environment"))};
}

// PLENKO_CONFIG among NUL- or space-separated assignments.
std::optional<std::string> config_variable(std::string_view assignments, char separator) {
    std::optional<std::string> found;
    while (!assignments.empty()) {
        const auto end = assignments.find(separator);
        const std::string_view one = assignments.substr(0, end);
        if (one.starts_with(kConfigVariable)) {
            // The search goes on after a match, so the last assignment wins: "PLENKO_CONFIG=/a
            // PLENKO_CONFIG=/b" gives /b.
            found = std::string(one.substr(kConfigVariable.size()));
        }
        if (end == std::string_view::npos) {
            break;
        }
        assignments.remove_prefix(end + 1);
    }
    return found;
}

// The configuration file the running service reads: its process's own environment tells best
// (an /etc/default file may have changed it), the unit's Environment= otherwise.
std::optional<std::string> service_config_path(const ServiceState& state) {
    // systemd reports MainPID as 0 when the unit has no main process. If the process's environment
    // cannot be read, the text stays empty and the unit's own setting is used.
    if (!state.main_pid.empty() && state.main_pid != "0") {
        std::ifstream environ("/proc/" + state.main_pid + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (auto path = config_variable(text, '\0')) {
            return path;
        }
    }
    return config_variable(state.environment, ' ');
}

}  // namespace

// Works from doubt towards permission: a failed query, an unknown path or an unreadable file each
// stops the probe with a sentence, and an active service is let pass only after its configuration
// was read and found to name other hardware.
std::optional<std::string> service_in_the_way(const ServiceQuestion& question) {
    const auto asked = ask_service_manager(question);
    if (!asked) {
        // Unable to tell, the probe must not risk a customer's vend.
        return "cannot ask systemctl whether " + question.unit + " is running (" + asked.error() +
               "): stop it first if it is, then probe as root";
    }
    const auto& state = *asked;
    // An empty state means there was no service manager to ask, so nothing stands in the way.
    if (!state || (state->active_state != "active" && state->active_state != "activating" &&
                   state->active_state != "reloading")) {
        return std::nullopt;
    }
    const std::string stop_it = question.unit + " is " + state->active_state + " and uses ";
    const std::string advice =
        ": stop it first (systemctl stop " + question.unit + "), probe, then start it again";
    const auto path = service_config_path(*state);
    if (!path) {
        return stop_it + "a configuration the probe cannot tell apart from its own" + advice;
    }
    std::error_code ignored;
    // Compares the files themselves, not the spelling of their paths, so a symbolic link to the
    // probe's file matches too. An error gives false, and the decision falls to the text below.
    if (std::filesystem::equivalent(*path, question.config_path, ignored)) {
        return stop_it + "this configuration (" + *path + ")" + advice;
    }
    const auto text = read_text_file(*path);
    if (!text) {
        return stop_it + *path + ", which the probe cannot read to tell whether it is the same hardware" +
               advice;
    }
    // Two different files can still name the same device. The callback must be set, since calling
    // an empty std::function throws.
    if (question.same_hardware(*text)) {
        return stop_it + "the same hardware through " + *path + advice;
    }
    return std::nullopt;
}

std::optional<Uid> read_a_card(Checklist& checklist, const CardReaderConfig& config,
                               std::chrono::milliseconds wait) {
    const std::string step = "card reader " + describe_card_reader(config.kind);
    auto reader = build_card_reader(config);
    if (!reader) {
        checklist.fail(step, reader.error().display());
        return std::nullopt;
    }
    // Refused before the note, so that nobody is asked to hold a card to a reader that cannot see
    // it.
    if (std::holds_alternative<CardReaderKind::Mock>(config.kind.reader)) {
        checklist.fail(step, "a mock reader never reads a card: configure the real one");
        return std::nullopt;
    }
    // Whole seconds for the messages, cut down: a wait of 1500 ms is shown as 1 s, though the loop
    // keeps to the full length.
    const auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    checklist.note("hold a card to the reader (waiting up to " + seconds + " s)");
    // The deadline is checked between reads, so even a zero wait makes one read, and the last read
    // may run past the end.
    const auto give_up = std::chrono::steady_clock::now() + wait;
    // Every read waits a while for a card by itself (a serial line's poll, a client's run), so
    // the loop does not spin.
    do {
        auto uid = (*reader)->read_uid();
        // A reader error ends the step at once, without retries; a result that holds no card leads
        // to another read until the deadline.
        if (!uid) {
            checklist.fail(step, uid.error().display());
            return std::nullopt;
        }
        if (*uid) {
            // The line is written before the move below, which may leave the id empty.
            checklist.pass(step, "card " + **uid);
            return std::move(**uid);
        }
    } while (std::chrono::steady_clock::now() < give_up);
    checklist.fail(step, "no card within " + seconds + " s");
    return std::nullopt;
}

void ask_the_backend(Checklist& checklist, const OstrumConfig& config, const std::optional<Uid>& uid) {
    const std::string step = "backend " + describe_backend(config.base_url);
    // Recorded as a failure, not as a note, so that the checklist's exit status does not report
    // success with the token unchecked.
    if (!uid) {
        checklist.fail(step, "not asked: the token is checked with a card's balance, and no card was read");
        return;
    }
    auto client = OstrumClient::create(config.base_url, config.device_token);
    if (!client) {
        checklist.fail(step, client.error().display());
        return;
    }
    const auto balance = client->balance(*uid);
    if (balance) {
        checklist.pass(step, "token accepted; card " + *uid + " has a balance of " + balance->balance);
        return;
    }
    const ApiError& error = balance.error();
    // An unknown card is a pass because this step judges the token, not the card.
    if (error.kind() == ApiError::Kind::NotFound) {
        checklist.pass(step, "token accepted; card " + *uid + " is unknown to the backend");
    } else if (error.kind() == ApiError::Kind::Forbidden || error.status() == 401) {
        checklist.fail(step, "token refused (" + error.display() + ")");
    } else {
        // Other errors are shown as they came and not blamed on the token.
        checklist.fail(step, error.display());
    }
}

}  // namespace plenko::probe
