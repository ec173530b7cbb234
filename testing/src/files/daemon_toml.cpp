/*
 * Renders the daemon's configuration record as one TOML text: the service, the transport, the card
 * reader, the money settings and, when set, the metrics file. The transport and reader tables come
 * from helpers that switch on the variant held in the record, and strings pass through one quoting
 * helper. The result is only returned; writing it to disk is left to the caller.
 */
#include "testing/src/files/daemon_toml.hpp"

#include <variant>

namespace plenko::testing {

namespace {

// Joins the lambdas' call operators into one overload set, from which std::visit selects by the
// type of the alternative held.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// A quote or backslash gets a backslash in front and is then appended like any other character, so
// a\b becomes "a\\b" with its surrounding quotes.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

// The alternative held chooses the header, so exactly one transport table is written.
std::string transport_table(const TransportConfig& transport) {
    return std::visit(Overloaded{
                          [](const TransportConfig::Serial& serial) {
                              return "[transport.serial]\npath = " + quoted(serial.path) +
                                     "\nbaud = " + std::to_string(serial.baud) + "\n";
                          },
                          [](const TransportConfig::Tcp& tcp) {
                              return "[transport.tcp]\naddr = " + quoted(tcp.addr) + "\n";
                          },
                      },
                      transport.link);
}

// Readers with settings get a sub-table under card_reader.kind, those without only a kind string.
std::string card_reader_table(const CardReaderConfig& card_reader) {
    return std::visit(
        Overloaded{
            [](const CardReaderKind::Mock&) { return std::string("[card_reader]\nkind = \"mock\"\n"); },
            [](const CardReaderKind::Rc522&) { return std::string("[card_reader]\nkind = \"rc522\"\n"); },
            [](const CardReaderKind::Serial& serial) {
                return "[card_reader.kind.serial]\npath = " + quoted(serial.path) +
                       "\nbaud = " + std::to_string(serial.baud) + "\n";
            },
            [](const CardReaderKind::Proxmark3& proxmark3) {
                return "[card_reader.kind.proxmark3]\nport = " + quoted(proxmark3.port) +
                       "\npm3 = " + quoted(proxmark3.pm3) + "\ncommand = " + quoted(proxmark3.command) +
                       "\ntimeout_secs = " + std::to_string(proxmark3.timeout_secs) + "\n";
            },
        },
        card_reader.kind.reader);
}

}  // namespace

std::string to_toml(const Config& config) {
    std::string text = "[ostrum]\nbase_url = " + quoted(config.ostrum.base_url) +
                       "\ndevice_token = " + quoted(config.ostrum.device_token) + "\n\n" +
                       transport_table(config.transport) + "\n" + card_reader_table(config.card_reader) +
                       "\n[mdb]\nscale_factor = " + std::to_string(config.mdb.scale_factor) +
                       "\ndecimal_places = " + std::to_string(config.mdb.decimal_places) +
                       "\nsession_timeout_secs = " + std::to_string(config.mdb.session_timeout_secs) +
                       "\ncommit_max_retries = " + std::to_string(config.mdb.commit_max_retries) + "\n";
    // Must be appended before the metrics header below: TOML gives each key to the nearest header
    // above it, and this one belongs to mdb.
    if (config.mdb.pending_settlements) {
        text += "pending_settlements = " + quoted(*config.mdb.pending_settlements) + "\n";
    }
    if (config.metrics.textfile) {
        text += "\n[metrics]\ntextfile = " + quoted(*config.metrics.textfile) + "\n";
    }
    return text;
}

}  // namespace plenko::testing
