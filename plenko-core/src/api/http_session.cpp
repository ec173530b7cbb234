#include "plenko-core/src/api/http_session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace plenko {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

constexpr long kConnectTimeoutMs = 5'000;
constexpr long kTotalTimeoutMs = 10'000;

// Why a transfer was ended from one of its callbacks.
enum class EndedEarly : std::uint8_t { No, BodyNotWanted, BodyTooLarge };

// What one transfer collects; it lives on the stack of send() for the duration of the call.
struct Transfer {
    explicit Transfer(BodyLimit limit_for_status) : limit_for_status(limit_for_status) {}

    BodyLimit limit_for_status;
    std::string body;
    std::uint16_t latest_status = 0;
    // The body length the latest response announced; nothing when it announced none or sends
    // its body in chunks.
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    // The status of the final (non-1xx) response once all of its headers have arrived, and the
    // caller's limit for its body.
    std::uint16_t final_status = 0;
    std::size_t body_limit = 0;
    EndedEarly ended_early = EndedEarly::No;
    char error[CURL_ERROR_SIZE] = {};
};

std::uint16_t parse_status_line(std::string_view line) noexcept {
    // "HTTP/1.1 422 Unprocessable Entity\r\n" or "HTTP/2 200\r\n"
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    unsigned code = 0;
    const char* first = line.data() + space + 1;
    const auto [end, error] = std::from_chars(first, first + 3, code);
    if (error != std::errc{} || end != first + 3) {
        return 0;
    }
    return static_cast<std::uint16_t>(code);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The value of a header line "Name: value\r\n" when it has that name (HTTP/2 sends names in
// lower case, HTTP/1.1 servers as they like).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) noexcept {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !equal_ignoring_case(line.substr(0, colon), name)) {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    return value;
}

std::optional<std::uint64_t> parse_length(std::string_view text) noexcept {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

// Once the final response's headers are in, its status decides whether the body is read at all
// and how much of it. Returning a short count from here ends the transfer at once, so a body
// that is not wanted is never waited for, however long it would take.
bool headers_complete(Transfer& transfer) noexcept {
    transfer.final_status = transfer.latest_status;
    transfer.body_limit = transfer.limit_for_status(transfer.final_status);
    const std::optional<std::uint64_t> announced = transfer.chunked ? std::nullopt : transfer.content_length;
    if (announced == 0U) {
        return true;  // nothing follows; the connection stays usable
    }
    if (transfer.body_limit == 0) {
        transfer.ended_early = EndedEarly::BodyNotWanted;
        return false;
    }
    if (announced && *announced > transfer.body_limit) {
        transfer.ended_early = EndedEarly::BodyTooLarge;
        return false;
    }
    return true;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.latest_status = parse_status_line(line);
        transfer.final_status = 0;
        transfer.content_length.reset();
        transfer.chunked = false;
    } else if (const auto length = header_value(line, "Content-Length")) {
        transfer.content_length = parse_length(*length);
    } else if (header_value(line, "Transfer-Encoding")) {
        transfer.chunked = true;
    } else if ((line == "\r\n" || line == "\n") && transfer.latest_status >= 200 &&
               transfer.final_status == 0) {
        if (!headers_complete(transfer)) {
            return 0;
        }
    }
    return size * count;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer.body_limit - transfer.body.size()) {
        transfer.ended_early = EndedEarly::BodyTooLarge;
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        transfer.body.append(data, bytes);
        return bytes;
    } catch (const std::exception&) {
        return 0;
    }
}

// A device token with a control character could split or end the header line; such a token
// is refused before anything is sent.
bool can_form_header_value(std::string_view token) noexcept {
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

HeaderList append_header(HeaderList list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) {
        return nullptr;  // `list` frees what was built so far
    }
    static_cast<void>(list.release());
    return HeaderList(grown);
}

std::string describe(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        return error_buffer;
    }
    return curl_easy_strerror(code);
}

// Collects the first failure of a series of curl_easy_setopt calls.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}

    template <class Value>
    void set(CURLoption option, Value value) {
        if (result_ == CURLE_OK) {
            result_ = curl_easy_setopt(easy_, option, value);
        }
    }
    [[nodiscard]] CURLcode result() const noexcept { return result_; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

struct HttpSession::Handles {
    std::unique_ptr<CURL, EasyDeleter> easy;
    // Both lists are empty when the token cannot form a header value.
    HeaderList get_headers;
    HeaderList post_headers;
};

std::expected<HttpSession, std::string> HttpSession::create(std::string_view device_token) {
    // libcurl's global initialisation must run once before any other libcurl call and before
    // other threads exist; the function-local static makes it once per process.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) {
        return std::unexpected(std::string("libcurl initialisation failed: ") +
                               curl_easy_strerror(global_init));
    }

    auto handles = std::make_unique<Handles>();
    handles->easy.reset(curl_easy_init());
    if (!handles->easy) {
        return std::unexpected(std::string("libcurl could not create a handle"));
    }

    Options options(handles->easy.get());
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    options.set(CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_VERBOSE, 0L);
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl built on OpenSSL reads its own compiled-in CA bundle and ignores SSL_CERT_FILE,
    // so the variable is honoured here; the system's CA directory is then left out as well.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && ca_file[0] != '\0') {
        options.set(CURLOPT_CAINFO, ca_file);
        options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    options.set(CURLOPT_HEADERFUNCTION, &on_header_line);
    options.set(CURLOPT_WRITEFUNCTION, &on_body_bytes);
    if (options.result() != CURLE_OK) {
        return std::unexpected(std::string("libcurl rejected a setting: ") +
                               curl_easy_strerror(options.result()));
    }

    if (can_form_header_value(device_token)) {
        const std::string authorization = "Authorization: Bearer " + std::string(device_token);
        handles->get_headers = append_header(nullptr, authorization.c_str());
        handles->post_headers = append_header(nullptr, authorization.c_str());
        handles->post_headers =
            append_header(std::move(handles->post_headers), "Content-Type: application/json");
        // No "Expect: 100-continue" round trip before a body is sent.
        handles->post_headers = append_header(std::move(handles->post_headers), "Expect:");
        if (!handles->get_headers || !handles->post_headers) {
            return std::unexpected(std::string("out of memory while building the request headers"));
        }
    }
    return HttpSession(std::move(handles));
}

HttpSession::HttpSession(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;
HttpSession::~HttpSession() = default;

std::expected<HttpResponse, HttpFailure> HttpSession::send(HttpMethod method, const std::string& url,
                                                           BodyLimit body_limit, std::string_view json_body) {
    if (!handles_->get_headers) {
        return std::unexpected(HttpFailure{
            .description = "the device token contains a control character and cannot form a header value"});
    }
    // Parsed without scheme guessing, so a base URL without "http://" or "https://" fails here
    // instead of being sent somewhere by guesswork.
    const std::unique_ptr<CURLU, UrlDeleter> parsed_url(curl_url());
    if (!parsed_url) {
        return std::unexpected(HttpFailure{.description = "out of memory while parsing the URL"});
    }
    if (const CURLUcode code = curl_url_set(parsed_url.get(), CURLUPART_URL, url.c_str(), 0);
        code != CURLUE_OK) {
        return std::unexpected(
            HttpFailure{.description = std::string("invalid URL: ") + curl_url_strerror(code)});
    }

    CURL* easy = handles_->easy.get();
    Transfer transfer(body_limit);
    Options options(easy);
    options.set(CURLOPT_CURLU, parsed_url.get());
    options.set(CURLOPT_ERRORBUFFER, transfer.error);
    options.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    options.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    switch (method) {
        case HttpMethod::Get:
            options.set(CURLOPT_HTTPGET, 1L);
            options.set(CURLOPT_HTTPHEADER, handles_->get_headers.get());
            break;
        case HttpMethod::Post:
            options.set(CURLOPT_POST, 1L);
            options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
            // Never a null pointer: libcurl would then read the body from standard input.
            options.set(CURLOPT_POSTFIELDS, json_body.empty() ? "" : json_body.data());
            options.set(CURLOPT_HTTPHEADER, handles_->post_headers.get());
            break;
    }
    const CURLcode result = options.result() == CURLE_OK ? curl_easy_perform(easy) : options.result();

    // The handle must not keep pointers into this call's stack frame.
    Options detach(easy);
    detach.set(CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
    detach.set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    detach.set(CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    detach.set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    detach.set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));

    switch (transfer.ended_early) {
        case EndedEarly::No: break;
        case EndedEarly::BodyNotWanted: return HttpResponse{.status = transfer.final_status};
        case EndedEarly::BodyTooLarge:
            return std::unexpected(HttpFailure{.description = "response body exceeds the limit of " +
                                                              std::to_string(transfer.body_limit) +
                                                              " bytes"});
    }
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{.status = static_cast<std::uint16_t>(status), .body = std::move(transfer.body)};
    }
    std::string description = describe(result, transfer.error);
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    if (transfer.final_status != 0) {
        return HttpResponse{.status = transfer.final_status,
                            .body_error = std::move(description),
                            .body_timed_out = timed_out};
    }
    return std::unexpected(HttpFailure{.description = std::move(description), .timed_out = timed_out});
}

std::optional<std::string> url_encode(std::string_view text) {
    if (text.empty()) {
        return std::string();  // curl_easy_escape would take a length of 0 as "use strlen"
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) {
        return std::nullopt;
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

}  // namespace plenko
