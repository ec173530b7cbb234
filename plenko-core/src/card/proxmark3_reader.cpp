/*
 * Turns one run of an external client program into a card identifier. A poll runs the client under
 * a deadline, joins its two output streams, strips the escape sequences, and only then looks at
 * the exit status: a failed run is searched for the no-card text, a successful one is upper-cased
 * and parsed line by line. The text helpers depend on that order, since the no-card text is in
 * lower case and the parser's keys are in upper case. Failures to run the client become transport
 * errors.
 */
#include "plenko-core/src/card/proxmark3_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "plenko-core/src/os/deadline.hpp"
#include "plenko-core/src/process/child_process.hpp"
#include "plenko-core/src/text.hpp"

namespace plenko {

namespace {

constexpr char kEscape = '\x1b';
// Compared with the cleaned text before upper-casing; an upper-cased text would never match it.
constexpr std::string_view kNoCardText = "card select failed";

bool is_ascii_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_digit_separator(char c) noexcept {
    return c == '\t' || c == ' ' || c == '-' || c == '.' || c == ':';
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string to_ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The digits after `key` on the first line that has the key and at least `min_digits` digits
// after it. Lines end at a line feed, with one carriage return before it dropped.
std::optional<std::string> find_key_digits(std::string_view text, std::string_view key,
                                           std::size_t min_digits) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Only the first occurrence of the key on a line is tried. A line with too few digits
        // after it does not end the search; the next lines still get their chance.
        if (const std::size_t at = line.find(key); at != std::string_view::npos) {
            std::string digits = collect_hex_bytes(line.substr(at + key.size()));
            if (!digits.empty() && digits.size() >= min_digits) {
                return digits;
            }
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

// Whole seconds in the short notation of durations: "10s", and "0ns" for nothing.
std::string short_duration(std::chrono::seconds duration) {
    if (duration.count() == 0) {
        return "0ns";
    }
    return std::to_string(duration.count()) + "s";
}

// The configured value is unsigned but the seconds count is signed. Without the cap a huge value
// would turn negative in the cast, and the constructor would then raise it to zero, making the
// longest time-out the shortest.
std::chrono::seconds seconds_from_config(std::uint64_t secs) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(secs, most)));
}

// A stream that is not valid UTF-8 is not text the client meant for us; it adds nothing.
std::string output_text(const ChildOutcome& outcome) {
    std::string text;
    if (is_valid_utf8(outcome.out)) {
        text += outcome.out;
    }
    if (is_valid_utf8(outcome.err)) {
        text += outcome.err;
    }
    return text;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != kEscape) {
            cleaned += text[i];
            ++i;
            continue;
        }
        // The search starts one past the ESC, and copying resumes after the letter found: in ESC
        // "[32mUID" the "m" ends the sequence and "UID" is kept.
        const auto letter =
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i) + 1, text.end(), is_ascii_letter);
        if (letter == text.end()) {
            break;
        }
        i = static_cast<std::size_t>(letter - text.begin()) + 1;
    }
    return cleaned;
}

std::string collect_hex_bytes(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (is_hex_digit(c)) {
            digits += c;
        } else if (!is_digit_separator(c)) {
            break;
        }
    }
    // This also removes a stray digit taken from a following word: " 04 A1 ATQA" collects "04A1A"
    // before the "T" stops the walk, and leaves "04A1".
    if (digits.size() % 2 != 0) {
        digits.pop_back();
    }
    return digits;
}

// The keys match in upper case only, so the caller must convert the text first. Digits come in
// pairs, so a minimum of 1 means one whole byte and a minimum of 4 means two. Lines "MCD: 2C" and
// "MSN: 11 22 33" give "2C112233"; with only one of the two present, the UID line decides.
std::optional<Uid> parse_uid(std::string_view text) {
    // LEGIC cards report their identity in two parts, the manufacturer code and the serial.
    auto mcd = find_key_digits(text, "MCD", 1);
    auto msn = find_key_digits(text, "MSN", 1);
    if (mcd && msn) {
        return *mcd + *msn;
    }
    return find_key_digits(text, "UID", 4);
}

// A negative time-out becomes zero here, which keeps the conversion to an unsigned count in
// read_uid from wrapping to a huge value.
Proxmark3CardReader::Proxmark3CardReader(std::string pm3, std::string port, std::string command,
                                         std::chrono::seconds timeout)
    : pm3_(std::move(pm3)),
      port_(std::move(port)),
      command_(std::move(command)),
      timeout_(std::max(timeout, std::chrono::seconds::zero())) {}

Proxmark3CardReader::Proxmark3CardReader(const CardReaderKind::Proxmark3& settings)
    : Proxmark3CardReader(settings.pm3, settings.port, settings.command,
                          seconds_from_config(settings.timeout_secs)) {}

PlenkoError Proxmark3CardReader::failure_error(const ChildFailure& failure) const {
    switch (failure.kind) {
        case ChildFailure::Kind::Spawn:
            return PlenkoError::transport("spawn " + pm3_ + " failed: " + failure.text);
        case ChildFailure::Kind::Wait: return PlenkoError::transport("pm3 wait failed: " + failure.text);
        case ChildFailure::Kind::DeadlinePassed:
            return PlenkoError::transport("pm3 timed out after " + short_duration(timeout_) + " on " + port_);
        case ChildFailure::Kind::OutputTooLarge:
            return PlenkoError::transport("pm3 wrote more than " + std::to_string(kMaxChildOutput) +
                                          " bytes on " + port_);
    }
    // Reached only for a kind that no case above names; the failure's own text is then passed on
    // without the port.
    return PlenkoError::transport(failure.text);
}

Result<std::optional<Uid>> Proxmark3CardReader::read_uid() {
    const std::array<std::string, 4> args{"-p", port_, "-c", command_};
    // A time-out too large for the clock means no practical limit rather than an overflow.
    const auto deadline =
        deadline_after(std::chrono::steady_clock::now(), static_cast<std::uint64_t>(timeout_.count()))
            .value_or(std::chrono::steady_clock::time_point::max());
    auto run = run_child(pm3_, args, deadline);
    if (!run) {
        return std::unexpected(failure_error(run.error()));
    }

    const std::string cleaned = strip_ansi(output_text(*run));
    // The exit status comes first: the no-card text matters only in a failed run, and a UID
    // printed by a failed run is not used.
    if (!run->succeeded()) {
        // The client fails when no card answers; that is an empty field, not a fault.
        if (cleaned.find(kNoCardText) != std::string::npos) {
            return std::nullopt;
        }
        return std::unexpected(PlenkoError::transport("pm3 exited " + describe_wait_status(run->wait_status) +
                                                      " on " + port_ + " (device not reachable?)"));
    }
    // A successful run whose output holds no identifier gives an empty result, which callers see
    // as no card rather than as an error.
    return parse_uid(to_ascii_upper(cleaned));
}

}  // namespace plenko
