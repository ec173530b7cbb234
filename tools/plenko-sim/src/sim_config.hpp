#pragma once

// The configuration file that points plenko-mdb and plenko-topup at the simulator: one file
// with the tables of both programs, naming the simulated board, card reader and ostrum service.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace plenko::sim {

struct SimEndpoints {
    std::string ostrum_base_url;
    std::string device_token;
    std::string board_addr;        // "127.0.0.1:<port>"
    std::string card_reader_path;  // the pseudo-terminal the programs open
    std::uint64_t session_timeout_secs = 3;
    std::optional<std::string> metrics_textfile;  // nothing: no [metrics] table
};

// The whole file as TOML text.
[[nodiscard]] std::string sim_config_toml(const SimEndpoints& endpoints);

// Writes `text` to `path`, readable by the owner only because it holds the device token; an
// existing file is replaced. The error is a description of why it could not be written.
[[nodiscard]] std::expected<void, std::string> write_private_file(const std::string& path,
                                                                  const std::string& text);

}  // namespace plenko::sim
