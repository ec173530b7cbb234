#pragma once

// A stand-in for journald's native socket that decodes what programs send to it, so tests
// can read the entries a program produced without touching the machine's journal.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/src/sockets/datagram_receiver.hpp"

namespace plenko::testing {

// One journal entry: its fields in the order they were sent.
struct JournalEntry {
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the first field with this name; nothing when there is none.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    // How many fields carry this name.
    [[nodiscard]] std::size_t count(std::string_view name) const;
};

// Decodes one datagram of the journal's native protocol: fields as "NAME=value\n", or, for
// values that may hold line feeds, "NAME\n" followed by the value's length as a 64-bit
// little-endian number, the value and "\n". A failure's text says what is wrong and where.
[[nodiscard]] std::expected<JournalEntry, std::string> decode_journal_entry(std::string_view datagram);

class JournalCapture {
public:
    [[nodiscard]] static std::expected<JournalCapture, std::string> bind(std::filesystem::path path);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return socket_.path(); }
    [[nodiscard]] int fd() const noexcept { return socket_.fd(); }

    // The next entry, waiting at most `timeout`; nothing when none arrived in time. A datagram
    // that does not decode is an error.
    [[nodiscard]] std::expected<std::optional<JournalEntry>, std::string> next(
        std::chrono::milliseconds timeout);
    // Every entry already queued, without waiting.
    [[nodiscard]] std::expected<std::vector<JournalEntry>, std::string> drain();

private:
    explicit JournalCapture(DatagramReceiver socket) : socket_(std::move(socket)) {}

    DatagramReceiver socket_;
};

}  // namespace plenko::testing
