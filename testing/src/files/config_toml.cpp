/*
 * Turns configuration records into the TOML text that the daemon and the kiosk load. Small helpers
 * in the unnamed namespace each render one table, and the to_toml overloads join them into a whole
 * file or hand out one table alone, so shared tables read the same in both programs' files. A
 * variant in a record decides which table header and keys appear, and an unset optional leaves its
 * key or table out. Strings from the records go through toml_string, except the top-up values and
 * the kiosk's extra text, which are inserted raw.
 */
#include "testing/src/files/config_toml.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>

namespace plenko::testing {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda whose parameter
// matches the alternative held. With no catch-all among the handlers, a new alternative needs a
// handler of its own here.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

std::string ostrum_table(const OstrumConfig& ostrum) {
    return "[ostrum]\nbase_url = " + toml_string(ostrum.base_url) +
           "\ndevice_token = " + toml_string(ostrum.device_token) + "\n";
}

std::string transport_table(const TransportConfig& transport) {
    return std::visit(Overloaded{
                          [](const TransportConfig::Serial& serial) {
                              return "[transport.serial]\npath = " + toml_string(serial.path) +
                                     "\nbaud = " + std::to_string(serial.baud) + "\n";
                          },
                          [](const TransportConfig::Tcp& tcp) {
                              return "[transport.tcp]\naddr = " + toml_string(tcp.addr) + "\n";
                          },
                      },
                      transport.link);
}

// Mock and Rc522 have no settings, so a kind string is enough; the other two open a sub-table
// named after the kind. The first two lambdas build a std::string explicitly because std::visit
// needs the same return type from every handler.
std::string card_reader_table(const CardReaderConfig& card_reader) {
    return std::visit(
        Overloaded{
            [](const CardReaderKind::Mock&) { return std::string("[card_reader]\nkind = \"mock\"\n"); },
            [](const CardReaderKind::Rc522&) { return std::string("[card_reader]\nkind = \"rc522\"\n"); },
            [](const CardReaderKind::Serial& serial) {
                return "[card_reader.kind.serial]\npath = " + toml_string(serial.path) +
                       "\nbaud = " + std::to_string(serial.baud) + "\n";
            },
            [](const CardReaderKind::Proxmark3& proxmark3) {
                return "[card_reader.kind.proxmark3]\nport = " + toml_string(proxmark3.port) +
                       "\npm3 = " + toml_string(proxmark3.pm3) +
                       "\ncommand = " + toml_string(proxmark3.command) +
                       "\ntimeout_secs = " + std::to_string(proxmark3.timeout_secs) + "\n";
            },
        },
        card_reader.kind.reader);
}

std::string mdb_table(const MdbConfig& mdb) {
    std::string text = "[mdb]\nscale_factor = " + std::to_string(mdb.scale_factor) +
                       "\ndecimal_places = " + std::to_string(mdb.decimal_places) +
                       "\nsession_timeout_secs = " + std::to_string(mdb.session_timeout_secs) +
                       "\ncommit_max_retries = " + std::to_string(mdb.commit_max_retries) + "\n";
    // TOML has no null, so an unset value is expressed by leaving the key out.
    if (mdb.pending_settlements) {
        text += "pending_settlements = " + toml_string(*mdb.pending_settlements) + "\n";
    }
    return text;
}

// Starts with a line feed, unlike the other tables, so callers append it directly and get no stray
// blank line when there is no textfile.
std::string metrics_table(const MetricsConfig& metrics) {
    return metrics.textfile ? "\n[metrics]\ntextfile = " + toml_string(*metrics.textfile) + "\n" : "";
}

}  // namespace

MdbConfig default_mdb() {
    return MdbConfig{.scale_factor = 1,
                     .decimal_places = 2,
                     .session_timeout_secs = 3,
                     .commit_max_retries = 2,
                     .pending_settlements = std::nullopt};
}

std::string to_toml(const OstrumConfig& ostrum) {
    return ostrum_table(ostrum);
}

std::string to_toml(const CardReaderConfig& card_reader) {
    return card_reader_table(card_reader);
}

CardReaderConfig serial_card_reader(std::string path) {
    return CardReaderConfig{CardReaderKind{CardReaderKind::Serial{std::move(path), 9600}}};
}

std::string to_toml(const Config& config) {
    return ostrum_table(config.ostrum) + "\n" + transport_table(config.transport) + "\n" +
           card_reader_table(config.card_reader) + "\n" + mdb_table(config.mdb) +
           metrics_table(config.metrics);
}

// The values are pasted in unquoted, which is what lets a test write a malformed one. The array
// holds pointers into `topup`, so it must not outlive this call.
std::string to_toml(const TopupToml& topup) {
    const std::array<std::pair<std::string_view, const std::string*>, 7> keys = {{
        {"amount_steps", &topup.amount_steps},
        {"custom_min", &topup.custom_min},
        {"custom_max", &topup.custom_max},
        {"poll_interval_secs", &topup.poll_interval_secs},
        {"poll_timeout_secs", &topup.poll_timeout_secs},
        {"idle_timeout_secs", &topup.idle_timeout_secs},
        {"result_screen_secs", &topup.result_screen_secs},
    }};
    std::string text = "[topup]\n";
    for (const auto& [key, value] : keys) {
        // Names in `without` must match a key exactly: "custom_min" drops that one line, while a
        // name not in the list above changes nothing.
        if (std::ranges::find(topup.without, key) == topup.without.end()) {
            text += std::string(key) + " = " + *value + "\n";
        }
    }
    return text;
}

// `more` comes straight after the top-up keys, because TOML assigns a key to the last header above
// it; placed after the metrics table, further top-up keys would land there instead.
std::string to_toml(const KioskToml& kiosk) {
    return ostrum_table(kiosk.ostrum) + "\n" + card_reader_table(kiosk.card_reader) + "\n" +
           to_toml(kiosk.topup) + kiosk.more + metrics_table(kiosk.metrics);
}

std::string toml_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could compare as
        // negative and be escaped as control characters.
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

}  // namespace plenko::testing
