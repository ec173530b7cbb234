/*
 * Finds and reads the configuration file and maps the tables that both programs share. The path
 * comes from the environment or a default, the reader returns the whole file as checked text, and
 * the mapping functions then take the parsed root table and build one record each through Mapper.
 * PLENKO_TRY passes the first error on to the caller, so a record is either complete or not
 * returned at all.
 */
#include "plenko-core/src/config/config_common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "plenko-core/src/config/config_map.hpp"
#include "plenko-core/src/os/os_error.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/text.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

std::string default_pm3_bin() {
    return "pm3";
}
std::string default_pm3_command() {
    return "hf legic reader";
}

std::string config_path_from_environment() {
    const char* value = std::getenv("PLENKO_CONFIG");
    // A value that is not valid UTF-8 is passed over without an error, and the default path is
    // used instead.
    if (value != nullptr && is_valid_utf8(value)) {
        return value;
    }
    return "config.toml";
}

Result<std::string> read_text_file(const std::string& path) {
    // Plain descriptors rather than a stream: a stream reports a read error (a directory, a
    // failing disk) by throwing, and its message loses the system's error number.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::unexpected(PlenkoError::config(os_error_text(errno)));
    }
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the call before any data came, so the read is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(PlenkoError::config(os_error_text(errno)));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so the text never grows past the cap by more than one 16 KiB
        // buffer. A file of exactly 1048576 bytes is still accepted.
        if (text.size() > kMaxTextFileBytes) {
            return std::unexpected(
                PlenkoError::config("file larger than " + std::to_string(kMaxTextFileBytes) + " bytes"));
        }
    }
    // Checked on the whole text, since a multi-byte character may be split between two reads.
    if (!is_valid_utf8(text)) {
        return std::unexpected(PlenkoError::config("stream did not contain valid UTF-8"));
    }
    return text;
}

namespace config_map {

namespace {

Result<CardReaderKind> map_serial_reader(const Mapper& m, const toml::table& settings) {
    PLENKO_TRY(path, m.string(settings, "path"));
    PLENKO_TRY(baud, m.u32(settings, "baud"));
    return CardReaderKind{CardReaderKind::Serial{std::move(path), baud}};
}

// Only port is required; the other keys fall back to the same defaults that the record's own
// members have.
Result<CardReaderKind> map_proxmark3_reader(const Mapper& m, const toml::table& settings) {
    PLENKO_TRY(port, m.string(settings, "port"));
    PLENKO_TRY(pm3, m.string_or(settings, "pm3", default_pm3_bin()));
    PLENKO_TRY(command, m.string_or(settings, "command", default_pm3_command()));
    PLENKO_TRY(timeout_secs, m.u64_or(settings, "timeout_secs", kDefaultPm3TimeoutSecs));
    return CardReaderKind{
        CardReaderKind::Proxmark3{std::move(port), std::move(pm3), std::move(command), timeout_secs}};
}

}  // namespace

Result<OstrumConfig> map_ostrum(const Mapper& m, const toml::table& root) {
    PLENKO_TRY(table, m.table(root, "ostrum"));
    PLENKO_TRY(base_url, m.string(*table, "base_url"));
    PLENKO_TRY(device_token, m.string(*table, "device_token"));
    return OstrumConfig{std::move(base_url), std::move(device_token)};
}

Result<CardReaderConfig> map_card_reader(const Mapper& m, const toml::table& root) {
    PLENKO_TRY(table, m.table(root, "card_reader"));
    // The kinds without settings carry a finished value, while the other two name the function
    // that maps their settings table.
    PLENKO_TRY(kind, m.variant<CardReaderKind>(*table, "kind",
                                               {
                                                   {"mock", CardReaderKind{CardReaderKind::Mock{}}},
                                                   {"rc522", CardReaderKind{CardReaderKind::Rc522{}}},
                                                   {"serial", map_serial_reader},
                                                   {"proxmark3", map_proxmark3_reader},
                                               }));
    return CardReaderConfig{std::move(kind)};
}

// A missing table or a missing textfile key is fine and leaves textfile empty, but either one with
// the wrong type is an error.
Result<MetricsConfig> map_metrics(const Mapper& m, const toml::table& root) {
    MetricsConfig metrics;
    if (!root.contains("metrics")) {
        return metrics;
    }
    PLENKO_TRY(table, m.table(root, "metrics"));
    if (table->contains("textfile")) {
        PLENKO_TRY(textfile, m.string(*table, "textfile"));
        metrics.textfile = std::move(textfile);
    }
    return metrics;
}

}  // namespace config_map

}  // namespace plenko
