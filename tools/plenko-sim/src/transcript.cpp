/*
 * Turns what the simulator observes into labelled lines on the stream given to the constructor.
 * Most calls build a text and end in row(), which pads the label to a common column; heading() and
 * note() write their lines without one. On the way the helpers escape board bytes, flatten JSON
 * bodies and shorten long keys. Nothing is kept between calls, so the output order is the call
 * order, and the stream must outlive the object.
 */
#include "tools/plenko-sim/src/transcript.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::sim {

namespace {

// With the two leading blanks from row(), texts start after 19 characters; the expected lines in
// demo_test.cpp spell this spacing out.
constexpr std::size_t kLabelWidth = 17;
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kUuidShown = 8;

// `at` must not lie past the end, or the unsigned subtraction wraps; the loop in shorten_uuids()
// keeps to that. Only the 8-4-4-4-12 shape is checked, not the version digits.
bool is_uuid_at(std::string_view text, std::size_t at) {
    if (text.size() - at < kUuidLength) {
        return false;
    }
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const char c = text[at + i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? c != '-' : std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// Vend and top-up keys are 36 characters long; their first eight tell them apart well enough
// on screen.
std::string shorten_uuids(std::string_view text) {
    std::string shown;
    // The header has no step: a match skips all 36 characters, anything else moves on by one.
    for (std::size_t at = 0; at < text.size();) {
        if (is_uuid_at(text, at)) {
            shown += text.substr(at, kUuidShown);
            shown += "...";
            at += kUuidLength;
        } else {
            shown += text[at++];
        }
    }
    return shown;
}

std::string printable(std::string_view line) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string shown;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so a shown \x0d always stands for a real byte
        // 0x0d.
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        }
    }
    return shown;
}

// A JSON body as "name=value" pairs; any other body as it came.
std::string describe_body(const std::string& body) {
    // With exceptions turned off, a body that does not parse gives a discarded value, which is no
    // object either.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return body;
    }
    std::string text;
    for (const auto& [name, value] : json.items()) {
        if (!text.empty()) {
            text += ' ';
        }
        // Strings go in without their JSON quotes. The library iterates keys in alphabetical
        // order, whatever order the body had.
        text += name + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
}

}  // namespace

Transcript::Transcript(std::ostream& out, std::string client) : out_(out), client_(std::move(client)) {}

void Transcript::heading(std::string_view text) {
    out_ << '\n' << text << std::endl;
}

void Transcript::note(std::string_view text) {
    out_ << "plenko-sim: " << text << std::endl;
}

void Transcript::row(std::string_view label, std::string_view text) {
    std::string padded(label);
    // A label of 17 characters or more outgrows the column but keeps one blank before the text.
    padded.resize(std::max(kLabelWidth, padded.size() + 1), ' ');
    out_ << "  " << padded << text << std::endl;
}

void Transcript::board_received(std::string_view line) {
    row(client_ + " > board", printable(line));
}

void Transcript::board_sent(std::string_view line) {
    row("board > " + client_, printable(line));
}

void Transcript::event(std::string_view part, std::string_view text) {
    row(part, text);
}

void Transcript::card_presented(std::string_view uid) {
    row("card reader", "CARD:" + std::string(uid));
}

void Transcript::backend_request(const testing::RecordedRequest& request) {
    std::string text = request.method + " " + request.path;
    if (!request.query.empty()) {
        text += "?" + request.query;
    }
    if (!request.body.empty()) {
        text += " " + describe_body(request.body);
    }
    row(client_ + " > ostrum", shorten_uuids(text));
}

void Transcript::program_line(std::string_view line, std::string_view remark) {
    std::string text(line);
    if (!remark.empty()) {
        text += "   (" + std::string(remark) + ")";
    }
    row(client_ + " log", text);
}

void Transcript::ledger(const std::vector<LedgerCard>& cards, const std::vector<std::string>& changes) {
    std::size_t uid_width = 0;
    std::size_t balance_width = 0;
    // The widths come first, so that balances line up on the right: 1.00 below 11.00 gets one more
    // blank.
    for (const auto& card : cards) {
        uid_width = std::max(uid_width, card.uid.size());
        balance_width = std::max(balance_width, card.balance.size());
    }
    std::string_view label = "ostrum ledger";
    for (const auto& card : cards) {
        std::string text = card.uid + std::string(uid_width - card.uid.size(), ' ') + "  ";
        text += std::string(balance_width - card.balance.size(), ' ') + card.balance;
        if (card.available != card.balance) {
            text += " (" + card.available + " available)";
        }
        if (card.holder) {
            text += "  " + *card.holder;
        }
        row(label, text);
        // Later rows get blanks in place of the label. Without cards, the first change carries it.
        label = "";
    }
    for (const auto& change : changes) {
        row(label, change);
        label = "";
    }
}

}  // namespace plenko::sim
