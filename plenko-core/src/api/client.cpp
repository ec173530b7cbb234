#include "plenko-core/src/api/client.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "plenko-core/src/api/http_session.hpp"
#include "plenko-core/src/api/json_error.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {
namespace {

// Envelopes are well under a kilobyte and a 422 text is a sentence or two: a body far larger
// is not an answer of the service, and reading it whole would only cost memory.
constexpr std::size_t kEnvelopeLimit = 1024 * 1024;
constexpr std::size_t kUnprocessableTextLimit = 4 * 1024;

// What classify() looks at: the envelope of a 2xx, the text of a 422, and no other body.
std::size_t body_limit(std::uint16_t status) noexcept {
    if (status >= 200 && status <= 299) {
        return kEnvelopeLimit;
    }
    return status == 422 ? kUnprocessableTextLimit : 0;
}

template <class T>
ApiResult<T> classify(HttpResponse response) {
    const std::uint16_t status = response.status;
    if (status >= 200 && status <= 299) {
        if (response.body_error) {
            std::string description = "reading response body: " + *response.body_error;
            return std::unexpected(response.body_timed_out
                                       ? ApiError::transport_timeout(std::move(description))
                                       : ApiError::transport(std::move(description)));
        }
        return decode_envelope<T>(response.body);
    }
    // Only the status decides; an error body other than 422's is never looked at.
    switch (status) {
        case 403: return std::unexpected(ApiError::forbidden());
        case 404: return std::unexpected(ApiError::not_found());
        case 422:
            return std::unexpected(
                ApiError::unprocessable(response.body_error ? std::string() : std::move(response.body)));
        default: return std::unexpected(ApiError::http(status));
    }
}

template <class T>
ApiResult<T> send(HttpSession& http, HttpMethod method, const std::string& url, std::string_view body = {}) {
    auto response = http.send(method, url, body_limit, body);
    if (!response) {
        HttpFailure& failure = response.error();
        return std::unexpected(failure.timed_out ? ApiError::transport_timeout(std::move(failure.description))
                                                 : ApiError::transport(std::move(failure.description)));
    }
    return classify<T>(std::move(*response));
}

// The request bodies: one compact JSON object whose members are all strings. nlohmann::json
// keeps object members sorted by name, which gives the alphabetical order the service expects.
std::expected<std::string, ApiError> compact_body(const nlohmann::json& object) {
    try {
        return object.dump();
    } catch (const nlohmann::json::exception& error) {
        // A text that is not valid UTF-8 cannot be written as a JSON string.
        return std::unexpected(
            ApiError::transport("cannot encode request body: " + json_error_text(error.what())));
    }
}

template <class T>
ApiResult<T> post_json(HttpSession& http, const std::string& base_url, std::string_view path,
                       const nlohmann::json& object) {
    PLENKO_TRY(body, compact_body(object));
    return send<T>(http, HttpMethod::Post, base_url + std::string(path), body);
}

// No exception leaves the client: the only ones left at this level are allocation failures.
template <class Operation>
auto guarded(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const std::exception& error) {
        return std::unexpected(ApiError::transport(std::string("request failed: ") + error.what()));
    }
}

}  // namespace

struct OstrumClient::State {
    std::string base_url;
    HttpSession http;
};

Result<OstrumClient> OstrumClient::create(std::string base_url, std::string device_token) {
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.pop_back();
    }
    auto http = HttpSession::create(device_token);
    if (!http) {
        return std::unexpected(PlenkoError::transport(std::move(http.error())));
    }
    return OstrumClient(std::make_unique<State>(State{std::move(base_url), std::move(*http)}));
}

OstrumClient::OstrumClient(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
OstrumClient::OstrumClient(OstrumClient&&) noexcept = default;
OstrumClient& OstrumClient::operator=(OstrumClient&&) noexcept = default;
OstrumClient::~OstrumClient() = default;

const std::string& OstrumClient::base_url() const noexcept {
    return state_->base_url;
}

ApiResult<Vend> OstrumClient::reserve(const std::string& uuid, const std::string& uid,
                                      const std::string& amount, const std::string& item_number) {
    return guarded([&] {
        return post_json<Vend>(
            state_->http, state_->base_url, "/vend/reserve",
            {{"amount", amount}, {"item_number", item_number}, {"uid", uid}, {"uuid", uuid}});
    });
}

ApiResult<Vend> OstrumClient::commit(const std::string& uuid) {
    return guarded([&] {
        return post_json<Vend>(state_->http, state_->base_url, "/vend/commit", {{"uuid", uuid}});
    });
}

ApiResult<Vend> OstrumClient::release(const std::string& uuid) {
    return guarded([&] {
        return post_json<Vend>(state_->http, state_->base_url, "/vend/release", {{"uuid", uuid}});
    });
}

ApiResult<Balance> OstrumClient::balance(const std::string& uid) {
    return guarded([&]() -> ApiResult<Balance> {
        const auto encoded = url_encode(uid);
        if (!encoded) {
            return std::unexpected(ApiError::transport("cannot URL-encode the card identifier"));
        }
        return send<Balance>(state_->http, HttpMethod::Get, state_->base_url + "/balance?uid=" + *encoded);
    });
}

ApiResult<Topup> OstrumClient::topup_intent(const std::string& uuid, const std::string& uid,
                                            const std::string& amount) {
    return guarded([&] {
        return post_json<Topup>(state_->http, state_->base_url, "/topup/intent",
                                {{"amount", amount}, {"uid", uid}, {"uuid", uuid}});
    });
}

ApiResult<Topup> OstrumClient::topup_status(const std::string& uuid) {
    // The key is the program's own UUID, which needs no escaping in a path.
    return guarded(
        [&] { return send<Topup>(state_->http, HttpMethod::Get, state_->base_url + "/topup/" + uuid); });
}

}  // namespace plenko
