#pragma once

// What the configuration of both programs shares: the `ostrum`, `card_reader` and `metrics`
// tables, and how a program finds and reads its configuration file. Each program keeps its own
// whole-file record; both map these tables the same way (config_map.hpp), so one file may carry
// the tables of both programs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plenko-core/src/error.hpp"

namespace plenko {

[[nodiscard]] std::string default_pm3_bin();      // "pm3"
[[nodiscard]] std::string default_pm3_command();  // "hf legic reader"
inline constexpr std::uint64_t kDefaultPm3TimeoutSecs = 10;

struct OstrumConfig {
    std::string base_url;
    std::string device_token;

    friend bool operator==(const OstrumConfig&, const OstrumConfig&) = default;
};

struct CardReaderKind {
    struct Mock {
        friend bool operator==(const Mock&, const Mock&) = default;
    };
    struct Rc522 {
        friend bool operator==(const Rc522&, const Rc522&) = default;
    };
    struct Serial {
        std::string path;
        std::uint32_t baud = 0;
        friend bool operator==(const Serial&, const Serial&) = default;
    };
    struct Proxmark3 {
        std::string port;
        std::string pm3 = default_pm3_bin();
        std::string command = default_pm3_command();
        std::uint64_t timeout_secs = kDefaultPm3TimeoutSecs;
        friend bool operator==(const Proxmark3&, const Proxmark3&) = default;
    };

    std::variant<Mock, Rc522, Serial, Proxmark3> reader;

    friend bool operator==(const CardReaderKind&, const CardReaderKind&) = default;
};

struct CardReaderConfig {
    CardReaderKind kind;

    friend bool operator==(const CardReaderConfig&, const CardReaderConfig&) = default;
};

// The optional `metrics` table: where a program keeps its counters for node_exporter's textfile
// collector. Without `textfile` (or without the table) no file is written.
struct MetricsConfig {
    std::optional<std::string> textfile;

    friend bool operator==(const MetricsConfig&, const MetricsConfig&) = default;
};

// The configuration path both programs use: $PLENKO_CONFIG when it is set and valid UTF-8,
// otherwise "config.toml" in the working directory.
[[nodiscard]] std::string config_path_from_environment();

// The most a configuration file may hold. Real ones are a few hundred bytes; the cap keeps a
// path that names a device (/dev/zero) or a runaway file from filling the memory.
inline constexpr std::size_t kMaxTextFileBytes = 1024 * 1024;

// Reads a whole file as UTF-8 text. The error is PlenkoError::Config with a description of why
// it could not: the system's error text with its number when opening or reading fails (a
// directory gives "Is a directory (os error 21)"), "file larger than 1048576 bytes" once more than
// kMaxTextFileBytes came (reading stops there), or "stream did not contain valid UTF-8".
[[nodiscard]] Result<std::string> read_text_file(const std::string& path);

}  // namespace plenko
