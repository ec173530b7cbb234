#pragma once

// A fake ostrum service for tests and the simulator: a real HTTP or HTTPS server on 127.0.0.1
// with an ephemeral port, answering the backend's requests from a small ledger of cards,
// vend reservations and top-up intents, with faults that can be injected per endpoint and a
// log of every request it received.
//
// Typical use in a test:
//
//     using namespace plenko::testing;
//     FakeOstrum ostrum;                                     // HTTPS with a fresh private CA
//                                                            // (FakeOstrum(Scheme::Http) for HTTP)
//     ScopedEnvVar trust("SSL_CERT_FILE", ostrum.ca_file()); // before the client is built
//     ostrum.add_card("04A1B2C3", "12.50", "Ada Lovelace");
//     auto client = plenko::OstrumClient::create(ostrum.base_url(), "device-token");
//
//     ostrum.fail_next(Endpoint::Commit, Fault::respond(500), 2);   // two failed commits
//     ... run the code under test ...
//     const auto commit = ostrum.wait_for_request(
//         [](const RecordedRequest& r) { return r.endpoint == Endpoint::Commit; }, 5s);
//     EXPECT_EQ(ostrum.reservation(uuid)->state, ReservationState::Committed);
//
// The service as the fake plays it:
// - GET /balance?uid=U answers the card's available balance (settled balance minus open
//   holds) and holder, or 404 for an unknown card.
// - POST /vend/reserve holds the amount; 422 "insufficient funds" when the available balance
//   does not cover it. POST /vend/commit settles the hold, POST /vend/release returns it; both
//   are safe to repeat with the same UUID. Unknown UUIDs answer 404.
// - POST /topup/intent creates an intent; GET /topup/<uuid> answers the next state of the
//   TopupScript in force when the intent was created, crediting the card on "succeeded".
// - A body that is not a JSON object with the expected string members answers 400; a request
//   whose Authorization is not "Bearer " + the expected token (when one is set) answers 401.
//
// Everything is thread-safe: the server answers on its own threads while the test calls in.
// Constructing the fake ignores SIGPIPE for the whole process, as the programs themselves do,
// because the TLS layer writes to sockets that a client may already have closed.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/src/ostrum/fake_ledger.hpp"
#include "testing/src/process/scoped_env.hpp"

namespace plenko::testing {

enum class Scheme { Http, Https };

enum class Endpoint {
    Reserve,      // POST /vend/reserve
    Commit,       // POST /vend/commit
    Release,      // POST /vend/release
    Balance,      // GET /balance
    TopupIntent,  // POST /topup/intent
    TopupStatus,  // GET /topup/<uuid>
    Any,          // for faults only: every request, after the endpoint's own faults
};

// What the service does with one request instead of answering it normally.
struct Fault {
    enum class Action {
        Answer,      // answer normally, after the delay
        Respond,     // answer `status` with `body` instead; the ledger is not touched
        Drop,        // close the connection without answering; the ledger is not touched
        LoseAnswer,  // do the work (the ledger changes) but close the connection unanswered
        Truncate,    // send `status` and a Content-Length longer than `body`, then `body`, then close
        Endless,     // send `status` and a chunked body that goes on until the client hangs up
    };

    Action action = Action::Answer;
    // Waited before the action; stop() cuts it short and then closes the connection.
    std::chrono::milliseconds delay{0};
    int status = 0;
    std::string body;
    std::string content_type = "application/json";

    // Any status with any body: an error status, a 2xx with a malformed or empty body, ...
    [[nodiscard]] static Fault respond(int status, std::string body = {},
                                       std::string content_type = "application/json");
    [[nodiscard]] static Fault delayed(std::chrono::milliseconds delay);
    // Note that libcurl resends a request once on a fresh connection when a kept-alive
    // connection closes without any answer; dropping such a request needs a count of two to
    // reach the client as a failure.
    [[nodiscard]] static Fault drop();
    [[nodiscard]] static Fault lose_answer();
    // A response whose body breaks off: the status and headers arrive, the body never completes.
    [[nodiscard]] static Fault truncated(int status, std::string partial_body = {});
    // A response whose body never ends: the status and headers arrive, then filler for as long as
    // the client reads (or until the fake stops).
    [[nodiscard]] static Fault endless(int status);
    // The same fault, carried out after `delay`.
    [[nodiscard]] Fault after(std::chrono::milliseconds wait) const;
};

// One request as the service received it.
struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, still URL-encoded, without the query
    std::string query;  // as sent, still URL-encoded, without "?"; empty when there is none
    std::vector<std::pair<std::string, std::string>> params;   // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::chrono::steady_clock::time_point received;
    // Just before the answer left (or the connection was closed instead); unset until then.
    std::chrono::steady_clock::time_point answered;
    std::optional<Endpoint> endpoint;  // nothing for a path the service does not know

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // The first decoded query parameter of that name.
    [[nodiscard]] std::optional<std::string> param(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    [[nodiscard]] nlohmann::json json_body() const;
};

struct FakeOstrumOptions {
    Scheme scheme = Scheme::Https;
    // Serve under this prefix, for example "/api"; base_url() includes it and requests outside
    // it answer 404.
    std::string path_prefix;
    // When set, every request must carry "Authorization: Bearer <token>" or gets 401.
    std::optional<std::string> device_token;
};

class FakeOstrum {
public:
    // Binds 127.0.0.1 on an ephemeral port and serves until stop() or destruction. Throws
    // std::runtime_error when the server cannot start.
    explicit FakeOstrum(Scheme scheme = Scheme::Https);
    explicit FakeOstrum(FakeOstrumOptions options);
    ~FakeOstrum();
    FakeOstrum(const FakeOstrum&) = delete;
    FakeOstrum& operator=(const FakeOstrum&) = delete;

    // Stops listening, ends pending delays and closes every connection, including ones a
    // client keeps alive; returns once the server's threads are gone. Safe to call twice.
    void stop();

    // "https://127.0.0.1:<port>" or "http://...", followed by the path prefix.
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] int port() const;
    // The PEM file of the private CA that signed the HTTPS certificate (valid while the fake
    // lives); empty for HTTP. Point SSL_CERT_FILE at it before building a client.
    [[nodiscard]] std::string ca_file() const;

    // Cards. `balance` is a non-negative decimal text ("12.50"); adding a known UID
    // replaces the card.
    void add_card(const std::string& uid, const std::string& balance,
                  std::optional<std::string> holder = std::nullopt);
    // The settled balance (commits and top-ups applied, open holds not subtracted).
    [[nodiscard]] std::optional<std::string> card_balance(const std::string& uid) const;
    // The settled balance minus open holds, as GET /balance answers it.
    [[nodiscard]] std::optional<std::string> available_balance(const std::string& uid) const;

    [[nodiscard]] std::optional<Reservation> reservation(const std::string& uuid) const;
    [[nodiscard]] std::vector<Reservation> reservations() const;

    // Applies to intents created from now on.
    void set_topup_script(TopupScript script);
    [[nodiscard]] std::optional<TopupIntent> topup(const std::string& uuid) const;

    // The next `count` requests to `endpoint` meet `fault` (queued behind earlier faults of
    // that endpoint). Faults of Endpoint::Any apply when an endpoint has none of its own.
    void fail_next(Endpoint endpoint, Fault fault, int count = 1);
    // Every request to `endpoint` meets `fault` once its queued faults are used up.
    void fail_always(Endpoint endpoint, Fault fault);
    void clear_faults();

    // Every request received so far, in order of arrival.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    void clear_requests();
    // The requests received since the last take or clear, leaving the record empty: nothing
    // that arrives meanwhile is lost, as it might be between requests() and clear_requests().
    [[nodiscard]] std::vector<RecordedRequest> take_requests();
    // Waits until a request that satisfies `match` has arrived (or has arrived already) and
    // returns the first such request; nothing after `timeout`.
    [[nodiscard]] std::optional<RecordedRequest> wait_for_request(
        const std::function<bool(const RecordedRequest&)>& match, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` requests have arrived in total; false after `timeout`.
    [[nodiscard]] bool wait_for_request_count(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` requests to `endpoint` have arrived; false after `timeout`.
    [[nodiscard]] bool wait_for_requests_to(Endpoint endpoint, std::size_t count,
                                            std::chrono::milliseconds timeout) const;

    // TCP connections accepted so far (a client that keeps its connection alive opens one).
    [[nodiscard]] std::size_t accepted_connections() const;
    // Bytes of endless bodies handed to the network so far, all requests together.
    [[nodiscard]] std::size_t endless_bytes_sent() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plenko::testing
