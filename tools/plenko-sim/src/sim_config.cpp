/*
 * Turns the simulated endpoints into the TOML text that both programs read, and writes text to a
 * file that its owner alone may read. The daemon's tables come from its own Config struct and the
 * kiosk's from a separate set of top-up values, both rendered by the shared testing helpers. The
 * two functions share no state: a caller passes the text of the first to the second.
 */
#include "tools/plenko-sim/src/sim_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-mdb/src/config/daemon_config.hpp"
#include "testing/src/files/config_toml.hpp"

namespace plenko::sim {

std::string sim_config_toml(const SimEndpoints& endpoints) {
    // Everything but the session timeout keeps the testing defaults.
    MdbConfig mdb = testing::default_mdb();
    mdb.session_timeout_secs = endpoints.session_timeout_secs;
    const Config daemon{
        .ostrum = OstrumConfig{endpoints.ostrum_base_url, endpoints.device_token},
        .transport = TransportConfig{TransportConfig::Tcp{endpoints.board_addr}},
        .card_reader =
            CardReaderConfig{CardReaderKind{CardReaderKind::Serial{endpoints.card_reader_path, 9600}}},
        .mdb = mdb,
        .metrics = MetricsConfig{endpoints.metrics_textfile}};
    // The kiosk's timing in the simulator: short enough that a person sees every result within
    // seconds, long enough to watch the waiting screen.
    const testing::TopupToml topup{.amount_steps = "[500, 1000, 2000]",
                                   .custom_min = "100",
                                   .custom_max = "10000",
                                   .poll_interval_secs = "1",
                                   .poll_timeout_secs = "8",
                                   .idle_timeout_secs = "30",
                                   .result_screen_secs = "6",
                                   .without = {}};
    return "# Written by plenko-sim for one run: the board, card reader and ostrum service named here\n"
           "# exist only while that plenko-sim runs. Both plenko-mdb and plenko-topup read this file.\n\n" +
           testing::to_toml(daemon) + "\n" + testing::to_toml(topup);
}

std::expected<void, std::string> write_private_file(const std::string& path, const std::string& text) {
    // Reads errno when it is called, so call it directly after the failing system call.
    const auto failure = [&path](const char* what) {
        return std::unexpected(std::string(what) + " " + path + ": " + std::strerror(errno));
    };
    // With O_NOFOLLOW the open fails if the last part of the path is a symbolic link, so the token
    // is not written through one into another file.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        return failure("cannot create");
    }
    // An existing file keeps its mode on O_CREAT, so narrow it before the token goes in.
    if (::fchmod(file.get(), 0600) != 0) {
        return failure("cannot restrict");
    }
    // One write may take less than it is offered: of 1000 bytes with 600 taken, the last 400 go
    // into the next round.
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since retrying without progress could loop forever.
        if (written <= 0) {
            return failure("cannot write");
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace plenko::sim
