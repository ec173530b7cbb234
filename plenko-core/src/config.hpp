#pragma once

// The daemon's configuration file and the tables both programs share. One TOML file per
// device; tables and keys a program does not know are ignored.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "money.hpp"

namespace plenko {

[[nodiscard]] std::string default_pm3_bin();      // "pm3"
[[nodiscard]] std::string default_pm3_command();  // "hf legic reader"
inline constexpr std::uint64_t kDefaultPm3TimeoutSecs = 10;

struct OstrumConfig {
    std::string base_url;
    std::string device_token;

    friend bool operator==(const OstrumConfig&, const OstrumConfig&) = default;
};

struct TransportConfig {
    struct Serial {
        std::string path;
        std::uint32_t baud = 0;
        friend bool operator==(const Serial&, const Serial&) = default;
    };
    struct Tcp {
        std::string addr;
        friend bool operator==(const Tcp&, const Tcp&) = default;
    };

    std::variant<Serial, Tcp> link;

    friend bool operator==(const TransportConfig&, const TransportConfig&) = default;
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

struct MdbConfig {
    std::uint32_t scale_factor = 1;
    std::uint32_t decimal_places = 2;
    std::uint64_t session_timeout_secs = 0;
    std::uint32_t commit_max_retries = 0;

    [[nodiscard]] MoneyFormat money_format() const { return {scale_factor, decimal_places}; }

    friend bool operator==(const MdbConfig&, const MdbConfig&) = default;
};

struct Config {
    OstrumConfig ostrum;
    TransportConfig transport;
    CardReaderConfig card_reader;
    MdbConfig mdb;

    // Parses and checks the whole file. Every failure is PlenkoError::Config; the first failing
    // check decides the text. Guarantees decimal_places <= 3 and 1 <= scale_factor <= 100.
    [[nodiscard]] static Result<Config> from_toml_str(std::string_view text);

    friend bool operator==(const Config&, const Config&) = default;
};

// The configuration path both programs use: $PLENKO_CONFIG when it is set and valid UTF-8,
// otherwise "config.toml" in the working directory.
[[nodiscard]] std::string config_path_from_environment();

// Reads a whole file as UTF-8 text; the error is a description of why it could not.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::string& path);

}  // namespace plenko
