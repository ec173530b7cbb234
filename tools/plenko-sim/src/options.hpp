#pragma once

// plenko-sim's command line.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plenko::sim {

// Whether a person types customers at the terminal.
enum class Typing : std::uint8_t { Off, On };

struct Options {
    std::string scenario_path;
    std::optional<std::string> config_path;  // --write-config: keep the configuration there
    std::optional<std::string> program;      // --run: the program to start against the simulator
    Typing typing = Typing::Off;
    std::uint64_t session_timeout_secs = 3;
    std::optional<std::string> metrics_path;  // --metrics-file: [metrics] textfile in the configuration
    bool help = false;
};

// Parses the arguments after the program's name. The error is a one-line description.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

[[nodiscard]] std::string_view usage();

}  // namespace plenko::sim
