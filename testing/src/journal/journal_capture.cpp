/*
 * Receives journal datagrams on a socket and decodes each into an entry of name and value pairs,
 * for tests to query. Decoding walks the datagram field by field and accepts both forms,
 * NAME=value on one line and a name followed by a binary length and raw bytes. A malformed field
 * fails the whole entry with a message.
 */
#include "testing/src/journal/journal_capture.hpp"

#include <cstdint>

namespace plenko::testing {

// A name may occur more than once; this returns the first value, and count() tells how many there
// are.
std::optional<std::string> JournalEntry::value(std::string_view name) const {
    for (const auto& [field, value] : fields) {
        if (field == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t JournalEntry::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& field : fields) {
        n += field.first == name ? 1 : 0;
    }
    return n;
}

std::expected<JournalEntry, std::string> decode_journal_entry(std::string_view datagram) {
    JournalEntry entry;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t line_end = datagram.find('\n', at);
        if (line_end == std::string_view::npos) {
            return std::unexpected("field at byte " + std::to_string(at) + " does not end with a line feed");
        }
        const std::string_view line = datagram.substr(at, line_end - at);
        // Only the first equals sign separates, so MESSAGE=a=b gives the value a=b.
        if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            entry.fields.emplace_back(std::string(line.substr(0, equals)),
                                      std::string(line.substr(equals + 1)));
            at = line_end + 1;
            continue;
        }
        // The binary-safe form: the line held only the name; a length and the raw value follow.
        const std::size_t value_at = line_end + 1 + 8;
        // Ensures that all eight length bytes exist before the loop below reads them.
        if (value_at > datagram.size()) {
            return std::unexpected("field " + std::string(line) + " lacks its 64-bit length");
        }
        std::uint64_t length = 0;
        // The length is little-endian, so the loop starts at the last byte: 2C 01 and six zeros
        // give 1 * 256 + 44 = 300.
        for (int i = 7; i >= 0; --i) {
            length = length << 8 |
                     static_cast<unsigned char>(datagram[line_end + 1 + static_cast<std::size_t>(i)]);
        }
        // The order matters: the length is compared with the bytes left, not added to the offset,
        // so a huge value cannot wrap around, and the closing byte is read only once it is known
        // to exist.
        if (length > datagram.size() - value_at || datagram.size() - value_at - length < 1 ||
            datagram[value_at + length] != '\n') {
            return std::unexpected("field " + std::string(line) + " of " + std::to_string(length) +
                                   " bytes overruns the datagram or lacks its closing line feed");
        }
        entry.fields.emplace_back(std::string(line), std::string(datagram.substr(value_at, length)));
        at = value_at + length + 1;
    }
    return entry;
}

std::expected<JournalCapture, std::string> JournalCapture::bind(std::filesystem::path path) {
    auto socket = DatagramReceiver::bind(std::move(path));
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return JournalCapture(std::move(*socket));
}

// Three outcomes: an entry, an empty optional when no datagram was received, or an error when one
// could not be decoded.
std::expected<std::optional<JournalEntry>, std::string> JournalCapture::next(
    std::chrono::milliseconds timeout) {
    const auto datagram = socket_.receive(timeout);
    if (!datagram) {
        return std::optional<JournalEntry>();
    }
    auto entry = decode_journal_entry(*datagram);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return std::optional<JournalEntry>(std::move(*entry));
}

std::expected<std::vector<JournalEntry>, std::string> JournalCapture::drain() {
    std::vector<JournalEntry> entries;
    for (const auto& datagram : socket_.drain()) {
        auto entry = decode_journal_entry(datagram);
        if (!entry) {
            // One malformed datagram fails the whole call, and the entries decoded before it are
            // dropped.
            return std::unexpected(entry.error());
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace plenko::testing
