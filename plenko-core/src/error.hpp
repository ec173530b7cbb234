#pragma once

// The error vocabulary of the whole system: PlenkoError for the library and the programs,
// ApiError for the backend client. Both own their texts and are plain values that can be
// copied, compared and moved between threads.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace plenko {

class ApiError {
public:
    enum class Kind : std::uint8_t { NotFound, Unprocessable, Forbidden, Http, Transport };

    [[nodiscard]] static ApiError not_found();
    [[nodiscard]] static ApiError unprocessable(std::string body);
    [[nodiscard]] static ApiError forbidden();
    [[nodiscard]] static ApiError http(std::uint16_t status);
    [[nodiscard]] static ApiError transport(std::string description);
    // A Transport error whose request ran out of time (connecting or waiting for the answer), as
    // the HTTP client reported it; it reads like any other Transport error.
    [[nodiscard]] static ApiError transport_timeout(std::string description);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The response body of Unprocessable or the description of Transport; empty otherwise.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    // The status code of Http; 0 otherwise.
    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    // Whether a Transport error was a time-out; false for every other kind.
    [[nodiscard]] bool timed_out() const noexcept { return timed_out_; }

    // "not found", "unprocessable: <body>", "forbidden", "http <code>", "transport: <text>".
    [[nodiscard]] std::string display() const;
    // NotFound, Unprocessable("<body>"), Forbidden, Http(<code>), Transport("<text>").
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const ApiError&, const ApiError&) = default;

private:
    ApiError(Kind kind, std::string text, std::uint16_t status, bool timed_out = false)
        : kind_(kind), text_(std::move(text)), status_(status), timed_out_(timed_out) {}

    Kind kind_;
    std::string text_;
    std::uint16_t status_;
    bool timed_out_;
};

// What a failed backend request means for whoever might send it again, one answer for every
// part of the daemon that decides or reports on it:
// - Refusal: the backend answered and refused, but the reason may go away (a forbidden or
//   missing authorisation the device's token may yet put right, a request to slow down, a
//   request the server gave up waiting for).
// - Final: the backend's last word on this request (unknown, malformed, already settled).
// - Outage: no usable answer at all, or the service failing itself (a 5xx, an answer that is
//   not one of the service's).
// - TimeOut: no answer in time; an outage that cost the full wait.
enum class ApiFailure : std::uint8_t { Refusal, Final, Outage, TimeOut };

[[nodiscard]] ApiFailure classify_failure(const ApiError& error) noexcept;

// Outage or TimeOut: the backend cannot be reached for now.
[[nodiscard]] bool is_outage(ApiFailure failure) noexcept;

class PlenkoError {
public:
    enum class Kind : std::uint8_t { Config, Api, Transport, Mdb, Timeout };

    [[nodiscard]] static PlenkoError config(std::string text);
    [[nodiscard]] static PlenkoError api(ApiError error);
    [[nodiscard]] static PlenkoError transport(std::string text);
    [[nodiscard]] static PlenkoError mdb(std::string text);
    [[nodiscard]] static PlenkoError timeout();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The payload text of Config, Transport and Mdb; empty for Api and Timeout.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    // The wrapped backend error of an Api error; nothing for the other kinds.
    [[nodiscard]] const std::optional<ApiError>& api_error() const noexcept { return api_; }

    // "config error: ", "api: ", "transport: ", "mdb: " + payload, or "mdb read timeout".
    [[nodiscard]] std::string display() const;
    // The variant name with its payload in parentheses, for example Mdb("connection closed").
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const PlenkoError&, const PlenkoError&) = default;

private:
    PlenkoError(Kind kind, std::string text, std::optional<ApiError> api)
        : kind_(kind), text_(std::move(text)), api_(std::move(api)) {}

    Kind kind_;
    std::string text_;
    std::optional<ApiError> api_;
};

template <class T>
using Result = std::expected<T, PlenkoError>;

template <class T>
using ApiResult = std::expected<T, ApiError>;

// Writes a text in double quotes with backslash escapes, the way the debugging forms show
// text payloads: \\ \" \n \r \t \0, other control characters as \u{hex}.
[[nodiscard]] std::string quote_debug(std::string_view text);

// Test frameworks and log lines print errors through their debugging form.
std::ostream& operator<<(std::ostream& out, const ApiError& error);
std::ostream& operator<<(std::ostream& out, const PlenkoError& error);

}  // namespace plenko
