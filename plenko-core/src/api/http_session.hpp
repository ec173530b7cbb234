#pragma once

// One libcurl easy handle that sends the ostrum client's requests. Reusing the handle keeps its
// connection and TLS session alive between requests, so a vend's balance, reserve and commit
// normally cost one handshake. Used only by OstrumClient.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plenko {

enum class HttpMethod { Get, Post };

struct HttpResponse {
    std::uint16_t status = 0;
    // Empty when the caller's limit for the status is 0: such a body is never read.
    std::string body = {};
    // Set when the status line and headers arrived but the body could not be read completely;
    // `body` is then empty and this holds the HTTP client's description of the failure.
    std::optional<std::string> body_error = {};
    // Whether that failure was the request's time-out.
    bool body_timed_out = false;
};

// Why nothing usable came back: the HTTP client's description, and whether the request ran
// out of time (libcurl's own result code, not its wording, says so).
struct HttpFailure {
    std::string description;
    bool timed_out = false;
};

// How many bytes of a response body the caller will read, chosen by the final status once its
// headers are in; 0 means the body is not wanted at all.
using BodyLimit = std::size_t (*)(std::uint16_t status) noexcept;

class HttpSession {
public:
    // Builds the handle: connect time-out 5 s, total time-out 10 s per request, no signals,
    // only http and https, TLS verification on. The trust store is the system's unless the
    // environment variable SSL_CERT_FILE names a CA file, which is then trusted instead.
    // The device token travels only in the Authorization header. Fails with libcurl's
    // description when libcurl cannot provide a handle.
    //
    // The first call initialises libcurl for the whole process, which is not thread-safe: the
    // programs build their client on the main thread before they start any other thread.
    [[nodiscard]] static std::expected<HttpSession, std::string> create(std::string_view device_token);

    HttpSession(HttpSession&&) noexcept;
    HttpSession& operator=(HttpSession&&) noexcept;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    ~HttpSession();

    // Sends one request and waits for its answer. A POST carries `json_body` with the
    // Content-Type application/json; a GET carries no body. Fails with a description when
    // nothing usable came back: the URL cannot be parsed, the token cannot form a header value,
    // the name does not resolve, connecting or the TLS handshake fails, a time-out expires
    // before the status line and headers have arrived, or the body is (or announces itself as)
    // longer than `body_limit` allows for its status ("response body exceeds the limit of <n>
    // bytes"). A body that is not wanted is not waited for: the transfer ends with the headers,
    // which costs the connection unless the body was announced as empty.
    [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(HttpMethod method, const std::string& url,
                                                                BodyLimit body_limit,
                                                                std::string_view json_body = {});

private:
    struct Handles;
    explicit HttpSession(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> handles_;
};

// Percent-encodes every byte except the unreserved characters of RFC 3986 (letters, digits,
// "-", ".", "_", "~"), as a query value needs. Nothing when memory runs out.
[[nodiscard]] std::optional<std::string> url_encode(std::string_view text);

}  // namespace plenko
