/*
 * Checks loaded settings and reports everything wrong with them in one pass. Small functions each
 * return a description of a problem or nothing, and a collector pairs each description with its
 * configuration key. Settings that come as one of several kinds are dispatched by a visitor that
 * writes into the same collector. The runner reads the file, lets the given checker load and check
 * its text, and turns the outcome into output lines and an exit status.
 */
#include "plenko-core/src/check/config_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

#include "plenko-core/src/card/factory.hpp"
#include "plenko-core/src/check/host_access.hpp"
#include "plenko-core/src/config/config_describe.hpp"
#include "plenko-core/src/ops/log_line.hpp"
#include "plenko-core/src/transport/tcp.hpp"

namespace plenko {

namespace {

// Shared by all three failures of the run: an unreadable file, a text that does not load, and
// settings with problems.
constexpr int kProblemsFound = 101;

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, so UTF-8
    // text would be taken for control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Folds ASCII letters only and does not depend on the locale, so "HTTPS" equals "https"
// everywhere.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The URL is quoted without the credentials it may carry: this output ends up in terminals,
// tickets and the journal.
std::optional<std::string> base_url_problem(std::string_view url) {
    // Built before the first check because each message below starts with it; the raw URL must not
    // be put into a message.
    const std::string quoted = "\"" + url_without_credentials(url) + "\"";
    for (const char c : url) {
        if (c == ' ' || is_control(c)) {
            return quoted + " contains a space or a control character";
        }
    }
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) {
        return quoted + " has no scheme; it must begin with https:// (or http://)";
    }
    const std::string_view scheme = url.substr(0, separator);
    if (!equals_ignoring_case(scheme, "https") && !equals_ignoring_case(scheme, "http")) {
        return quoted + " has the scheme \"" + std::string(scheme) + "\"; it must be https or http";
    }
    const std::string_view rest = url.substr(separator + 3);
    // The authority ends at the first slash, question mark or hash; with none of them, the search
    // gives npos and the whole rest is taken.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view host =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') {
        return quoted + " has no host";
    }
    return std::nullopt;
}

// The token is a secret: the problems describe it without quoting it.
std::optional<std::string> device_token_problem(std::string_view token) {
    if (token.empty()) {
        return "is empty";
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (is_control(token[i])) {
            // Positions count from 1, so a line feed after "ab" is reported at position 3.
            return "contains a control character at position " + std::to_string(i + 1) +
                   " (the token is not shown); no request could carry it";
        }
    }
    return std::nullopt;
}

class Collector {
public:
    // An empty description means the check passed and adds nothing, so callers can hand over a
    // check's result directly. Problems keep the order in which they were added.
    void add(std::string key, std::optional<std::string> description) {
        if (description) {
            problems_.push_back({std::move(key), std::move(*description)});
        }
    }
    // The path and the baud rate are checked independently, so a single run can report both.
    void serial_line(const std::string& table, const std::string& path_key, const std::string& path,
                     std::uint32_t baud) {
        add(table + "." + path_key, serial_device_problem(path));
        if (baud == 0) {
            add(table + ".baud", "0 is not a baud rate");
        }
    }
    // Moves the list out, so it belongs at the end, after the last add.
    [[nodiscard]] ConfigProblems take() { return std::move(problems_); }

private:
    ConfigProblems problems_;
};

struct ReaderChecks {
    // A reference, so that what the temporary visitor finds lands in the caller's collector and
    // outlives the visit.
    Collector& out;

    void operator()(const CardReaderKind::Mock&) const {}
    void operator()(const CardReaderKind::Rc522&) const {
        // Choosing this reader is itself the problem, whatever its settings are.
        out.add("card_reader.kind", std::string(kRc522NotBuiltMessage));
    }
    void operator()(const CardReaderKind::Serial& serial) const {
        out.serial_line("card_reader.kind.serial", "path", serial.path, serial.baud);
    }
    void operator()(const CardReaderKind::Proxmark3& settings) const {
        const std::string table = "card_reader.kind.proxmark3";
        out.add(table + ".port", serial_device_problem(settings.port));
        // getenv gives null for an unset variable, and a string_view must not be built from null.
        // An unset PATH is therefore passed on as no value, distinct from an empty one, and the
        // message below shows the default search path for it.
        const char* path_variable = std::getenv("PATH");
        const std::optional<std::string_view> search_path =
            path_variable != nullptr ? std::optional<std::string_view>(path_variable) : std::nullopt;
        if (!find_program(settings.pm3, search_path)) {
            // A name with a slash is a path of its own, so naming PATH in its message would
            // mislead.
            const std::string where = settings.pm3.find('/') != std::string::npos
                                          ? "is not an executable file"
                                          : "is not found in PATH (" +
                                                std::string(search_path.value_or(default_search_path())) +
                                                ")";
            out.add(table + ".pm3", "\"" + settings.pm3 + "\" " + where);
        }
        if (settings.timeout_secs == 0) {
            out.add(table + ".timeout_secs", "0 leaves the client no time to read a card");
        }
    }
};

struct TransportChecks {
    Collector& out;

    void operator()(const TransportConfig::Serial& serial) const {
        out.serial_line("transport.serial", "path", serial.path, serial.baud);
    }
    void operator()(const TransportConfig::Tcp& tcp) const {
        out.add("transport.tcp.addr", socket_address_problem(tcp.addr));
    }
};

}  // namespace

ConfigProblems check_ostrum(const OstrumConfig& ostrum) {
    Collector out;
    out.add("ostrum.base_url", base_url_problem(ostrum.base_url));
    out.add("ostrum.device_token", device_token_problem(ostrum.device_token));
    return out.take();
}

ConfigProblems check_transport(const TransportConfig& transport) {
    Collector out;
    std::visit(TransportChecks{out}, transport.link);
    return out.take();
}

ConfigProblems check_card_reader(const CardReaderConfig& card_reader) {
    Collector out;
    // The visitor has one overload per kind of reader and no catch-all, so a kind added to the
    // variant does not compile until it gets its own checks.
    std::visit(ReaderChecks{out}, card_reader.kind.reader);
    return out.take();
}

ConfigProblems check_metrics(const MetricsConfig& metrics) {
    Collector out;
    // The text file is optional; leaving it out is no problem and skips the folder check.
    if (metrics.textfile) {
        out.add("metrics.textfile", folder_of_file_problem(*metrics.textfile));
    }
    return out.take();
}

int run_config_check(const ConfigChecker& checker) {
    const std::string path = config_path_from_environment();
    const auto text = read_text_file(path);
    if (!text) {
        log_line(path + ": cannot read: " + text.error().text());
        return kProblemsFound;
    }
    const auto problems = checker(*text);
    // A text that cannot be loaded gives one error and no list of problems, so this case must be
    // handled before the list is read.
    if (!problems) {
        log_line(path + ": " + problems.error().display());
        return kProblemsFound;
    }
    for (const ConfigProblem& problem : *problems) {
        log_line(path + ": " + problem.key + ": " + problem.description);
    }
    // Tested after the loop so that every problem is printed before the run fails.
    if (!problems->empty()) {
        return kProblemsFound;
    }
    const std::string ok = path + ": OK\n";
    std::fwrite(ok.data(), 1, ok.size(), stdout);
    // Pushes the line out of the stdio buffer before the status is returned.
    std::fflush(stdout);
    return 0;
}

}  // namespace plenko
