#include "tools/plenko-sim/src/sim_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "plenko-core/src/unique_fd.hpp"

namespace plenko::sim {

namespace {

// The kiosk's timing in the simulator: short enough that a person sees every result within
// seconds, long enough to watch the waiting screen.
constexpr std::string_view kTopupTable = R"([topup]
amount_steps = [500, 1000, 2000]
custom_min = 100
custom_max = 10000
poll_interval_secs = 1
poll_timeout_secs = 8
idle_timeout_secs = 30
result_screen_secs = 6
)";

// A TOML basic string (TOML 1.0.0, "String"): quotes, backslashes and control characters are
// escaped, everything else is written as is.
std::string toml_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            constexpr std::string_view kHex = "0123456789ABCDEF";
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xf];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::string sim_config_toml(const SimEndpoints& endpoints) {
    std::string text;
    text += "# Written by plenko-sim for one run: the board, card reader and ostrum service named here\n";
    text += "# exist only while that plenko-sim runs. Both plenko-mdb and plenko-topup read this file.\n\n";
    text += "[ostrum]\n";
    text += "base_url = " + toml_string(endpoints.ostrum_base_url) + "\n";
    text += "device_token = " + toml_string(endpoints.device_token) + "\n\n";
    text += "[transport.tcp]\n";
    text += "addr = " + toml_string(endpoints.board_addr) + "\n\n";
    text += "[card_reader.kind.serial]\n";
    text += "path = " + toml_string(endpoints.card_reader_path) + "\n";
    text += "baud = 9600\n\n";
    text += "[mdb]\n";
    text += "scale_factor = 1\n";
    text += "decimal_places = 2\n";
    text += "session_timeout_secs = " + std::to_string(endpoints.session_timeout_secs) + "\n";
    text += "commit_max_retries = 2\n\n";
    text += kTopupTable;
    if (endpoints.metrics_textfile) {
        text += "\n[metrics]\ntextfile = " + toml_string(*endpoints.metrics_textfile) + "\n";
    }
    return text;
}

std::expected<void, std::string> write_private_file(const std::string& path, const std::string& text) {
    const auto failure = [&path](const char* what) {
        return std::unexpected(std::string(what) + " " + path + ": " + std::strerror(errno));
    };
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        return failure("cannot create");
    }
    // An existing file keeps its mode on O_CREAT, so narrow it before the token goes in.
    if (::fchmod(file.get(), 0600) != 0) {
        return failure("cannot restrict");
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return failure("cannot write");
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace plenko::sim
