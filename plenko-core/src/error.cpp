/*
 * Builds the two error types and turns them into text, and sorts API failures into classes a
 * caller can act on. An ApiError holds a kind plus the text or status that kind needs, and a
 * PlenkoError may wrap one. For both, display() gives the readable message, while debug() gives a
 * constructor-like form whose text goes through quote_debug, and that is also what the stream
 * operators print.
 */
#include "plenko-core/src/error.hpp"

#include <cstdio>
#include <ostream>

namespace plenko {

ApiError ApiError::not_found() {
    return {Kind::NotFound, {}, 0};
}
ApiError ApiError::unprocessable(std::string body) {
    return {Kind::Unprocessable, std::move(body), 0};
}
ApiError ApiError::forbidden() {
    return {Kind::Forbidden, {}, 0};
}
ApiError ApiError::http(std::uint16_t status) {
    return {Kind::Http, {}, status};
}
ApiError ApiError::transport(std::string description) {
    return {Kind::Transport, std::move(description), 0};
}
// Has the same kind as transport(), with the timeout flag set. Neither display() nor debug() shows
// the flag; classify_failure is where the two part.
ApiError ApiError::transport_timeout(std::string description) {
    return {Kind::Transport, std::move(description), 0, true};
}

std::string ApiError::display() const {
    switch (kind_) {
        case Kind::NotFound: return "not found";
        case Kind::Unprocessable: return "unprocessable: " + text_;
        case Kind::Forbidden: return "forbidden";
        case Kind::Http: return "http " + std::to_string(status_);
        case Kind::Transport: return "transport: " + text_;
    }
    // Reached only if `kind_` holds a value outside the enumeration.
    return {};
}

std::string ApiError::debug() const {
    switch (kind_) {
        case Kind::NotFound: return "NotFound";
        case Kind::Unprocessable: return "Unprocessable(" + quote_debug(text_) + ")";
        case Kind::Forbidden: return "Forbidden";
        case Kind::Http: return "Http(" + std::to_string(status_) + ")";
        case Kind::Transport: return "Transport(" + quote_debug(text_) + ")";
    }
    return {};
}

namespace {

constexpr std::uint16_t kUnauthorized = 401;
constexpr std::uint16_t kRequestTimeout = 408;
constexpr std::uint16_t kTooManyRequests = 429;

}  // namespace

// The kind decides, except that a transport error is split by its timeout flag and an HTTP error
// by its status.
ApiFailure classify_failure(const ApiError& error) noexcept {
    switch (error.kind()) {
        case ApiError::Kind::NotFound:
        case ApiError::Kind::Unprocessable: return ApiFailure::Final;
        case ApiError::Kind::Forbidden: return ApiFailure::Refusal;
        case ApiError::Kind::Transport: return error.timed_out() ? ApiFailure::TimeOut : ApiFailure::Outage;
        case ApiError::Kind::Http: {
            const std::uint16_t status = error.status();
            // Anything outside 400 to 499 counts as an outage, so 503 does, and so does an
            // unexpected 302.
            if (status < 400 || status >= 500) {
                return ApiFailure::Outage;
            }
            // Of the client errors these three are refusals, so 429 gives Refusal while 409 gives
            // Final.
            const bool may_change =
                status == kUnauthorized || status == kRequestTimeout || status == kTooManyRequests;
            return may_change ? ApiFailure::Refusal : ApiFailure::Final;
        }
    }
    return ApiFailure::Outage;
}

// A timeout counts as an outage here, although classify_failure keeps the two apart.
bool is_outage(ApiFailure failure) noexcept {
    return failure == ApiFailure::Outage || failure == ApiFailure::TimeOut;
}

PlenkoError PlenkoError::config(std::string text) {
    return {Kind::Config, std::move(text), std::nullopt};
}
// The one factory that fills the wrapped error. display() and debug() dereference it for Kind::Api
// without a check, so that kind must always come with one.
PlenkoError PlenkoError::api(ApiError error) {
    return {Kind::Api, {}, std::move(error)};
}
PlenkoError PlenkoError::transport(std::string text) {
    return {Kind::Transport, std::move(text), std::nullopt};
}
PlenkoError PlenkoError::mdb(std::string text) {
    return {Kind::Mdb, std::move(text), std::nullopt};
}
PlenkoError PlenkoError::timeout() {
    return {Kind::Timeout, {}, std::nullopt};
}

std::string PlenkoError::display() const {
    switch (kind_) {
        case Kind::Config: return "config error: " + text_;
        case Kind::Api: return "api: " + api_->display();
        case Kind::Transport: return "transport: " + text_;
        case Kind::Mdb: return "mdb: " + text_;
        case Kind::Timeout: return "mdb read timeout";
    }
    return {};
}

std::string PlenkoError::debug() const {
    switch (kind_) {
        case Kind::Config: return "Config(" + quote_debug(text_) + ")";
        case Kind::Api: return "Api(" + api_->debug() + ")";
        case Kind::Transport: return "Transport(" + quote_debug(text_) + ")";
        case Kind::Mdb: return "Mdb(" + quote_debug(text_) + ")";
        case Kind::Timeout: return "Timeout";
    }
    return {};
}

namespace {

// The buffer has room for any 32-bit value: at most eight hex digits, four other characters and
// the terminating zero make 13 bytes.
void append_code_point_escape(std::string& out, unsigned code_point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", code_point);
    out += buffer;
}

}  // namespace

// Puts the text in double quotes and escapes backslashes, quotes and control characters, so the
// result stays on one line. Other bytes, including the rest of UTF-8, are copied unchanged. The
// `continue` statements in the switch go on with the next byte of the loop.
std::string quote_debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            append_code_point_escape(out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F, the C1 control characters, are two bytes in UTF-8.
            append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
    return out;
}

std::ostream& operator<<(std::ostream& out, const ApiError& error) {
    return out << error.debug();
}
std::ostream& operator<<(std::ostream& out, const PlenkoError& error) {
    return out << error.debug();
}

}  // namespace plenko
