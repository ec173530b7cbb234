/*
 * Builds short texts about the configured card reader and backend that are fit for a log. Both URL
 * functions cut the URL with split_url and put the wanted pieces back together: one keeps only
 * scheme, host and port, the other keeps everything but the user information. The pieces are views
 * into the caller's string, so they must not outlive it; the returned texts are copies.
 */
#include "plenko-core/src/config/config_describe.hpp"

#include <variant>

namespace plenko {

namespace {

// A URL cut where RFC 3986 (section 3.2) puts the borders of its authority: after "//" up to
// the first "/", "?" or "#". The user information ends at the authority's last "@", as a
// password may hold one of its own.
struct UrlParts {
    std::string_view scheme;  // without "://"; empty when the URL has none
    std::string_view host_port;
    std::string_view rest;  // the path, query and fragment
    bool has_user_info = false;
};

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    if (const auto separator = url.find("://"); separator != std::string_view::npos) {
        parts.scheme = url.substr(0, separator);
        url.remove_prefix(separator + 3);
    }
    const auto authority_end = url.find_first_of("/?#");
    const std::string_view authority = url.substr(0, authority_end);
    parts.rest = authority_end == std::string_view::npos ? std::string_view{} : url.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.host_port = authority.substr(at + 1);
        parts.has_user_info = true;
    } else {
        parts.host_port = authority;
    }
    return parts;
}

bool has_port(std::string_view host_port) {
    // The colons inside a bracketed IPv6 address are not a port's.
    const auto bracket = host_port.rfind(']');
    const auto colon = host_port.rfind(':');
    // In "[::1]" the last colon stands before the bracket, so there is no port; in "[::1]:8080" it
    // stands after it.
    return colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
}

// Compares without regard to ASCII case, so "HTTPS" gives "443" as well. Any other scheme gives an
// empty view, which callers take as no known port.
std::string_view usual_port(std::string_view scheme) {
    const auto is = [scheme](std::string_view name) {
        if (scheme.size() != name.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = scheme[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) {
                return false;
            }
        }
        return true;
    };
    if (is("https")) {
        return "443";
    }
    if (is("http")) {
        return "80";
    }
    return {};
}

}  // namespace

std::string describe_card_reader(const CardReaderKind& kind) {
    // std::visit needs an overload for every alternative, so a new reader kind does not compile
    // until it is described here.
    struct Describe {
        std::string operator()(const CardReaderKind::Mock&) const { return "mock"; }
        std::string operator()(const CardReaderKind::Rc522&) const { return "rc522"; }
        std::string operator()(const CardReaderKind::Serial& serial) const { return "serial " + serial.path; }
        std::string operator()(const CardReaderKind::Proxmark3& pm3) const { return "proxmark3 " + pm3.port; }
    };
    return std::visit(Describe{}, kind.reader);
}

std::string describe_backend(std::string_view base_url) {
    const UrlParts parts = split_url(base_url);
    std::string text;
    if (!parts.scheme.empty()) {
        text.append(parts.scheme).append("://");
    }
    text.append(parts.host_port);
    if (const std::string_view port = usual_port(parts.scheme); !has_port(parts.host_port) && !port.empty()) {
        text.append(":").append(port);
    }
    return text;
}

std::string url_without_credentials(std::string_view url) {
    const UrlParts parts = split_url(url);
    if (!parts.has_user_info) {
        return std::string(url);
    }
    std::string text;
    if (!parts.scheme.empty()) {
        text.append(parts.scheme).append("://");
    }
    text.append("***@").append(parts.host_port).append(parts.rest);
    return text;
}

}  // namespace plenko
