#pragma once

// The client of the ostrum service: HTTPS with JSON bodies, the device token as a bearer
// credential, every answer classified into its payload or an ApiError. Blocking; used by one
// thread at a time; nothing is retried here.
//
// Classification by status: 2xx decodes the envelope ("data" payload; a body that does not
// decode is Transport), 403 Forbidden, 404 NotFound, 422 Unprocessable with the body text, any
// other status Http. Network, TLS and time-out failures are Transport. Only the bodies that are
// looked at are read, and only up to a limit: 1 MiB for an envelope, 4 KiB for a 422 text; a
// longer body is Transport naming the limit. One connection is kept alive between requests; an
// error answer whose body is left unread costs it. (libcurl itself resends a request once on a
// fresh connection when a kept-alive connection turns out to be closed before any answer
// arrived.)

#include <memory>
#include <string>

#include "plenko-core/src/api/types.hpp"
#include "plenko-core/src/error.hpp"

namespace plenko {

class OstrumClient {
public:
    // Removes every trailing "/" from `base_url` and builds the HTTP client. When the HTTP client
    // cannot be built the error is PlenkoError::Transport with its description; the programs
    // stop on it.
    //
    // The first client initialises libcurl for the whole process, which is not thread-safe:
    // the programs build their client on the main thread before they start other threads.
    // SSL_CERT_FILE is read here: when set, it names the CA file trusted instead of the
    // system's trust store. A token with a control character makes every request fail with
    // Transport before anything is sent.
    [[nodiscard]] static Result<OstrumClient> create(std::string base_url, std::string device_token);

    OstrumClient(OstrumClient&&) noexcept;
    OstrumClient& operator=(OstrumClient&&) noexcept;
    OstrumClient(const OstrumClient&) = delete;
    OstrumClient& operator=(const OstrumClient&) = delete;
    ~OstrumClient();
    // A moved-from client may only be assigned to or destroyed.

    [[nodiscard]] const std::string& base_url() const noexcept;

    // POST /vend/reserve, /vend/commit, /vend/release; GET /balance?uid=...
    [[nodiscard]] ApiResult<Vend> reserve(const std::string& uuid, const std::string& uid,
                                          const std::string& amount, const std::string& item_number);
    [[nodiscard]] ApiResult<Vend> commit(const std::string& uuid);
    [[nodiscard]] ApiResult<Vend> release(const std::string& uuid);
    [[nodiscard]] ApiResult<Balance> balance(const std::string& uid);

    // POST /topup/intent; GET /topup/<uuid>
    [[nodiscard]] ApiResult<Topup> topup_intent(const std::string& uuid, const std::string& uid,
                                                const std::string& amount);
    [[nodiscard]] ApiResult<Topup> topup_status(const std::string& uuid);

private:
    struct State;
    explicit OstrumClient(std::unique_ptr<State> state) noexcept;

    std::unique_ptr<State> state_;
};

}  // namespace plenko
