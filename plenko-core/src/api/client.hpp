#pragma once

// The client of the ostrum service: HTTPS with JSON bodies, the device token as a bearer
// credential, every answer classified into its payload or an ApiError. Blocking; used by one
// thread at a time; nothing is retried here.

#include <memory>
#include <string>

#include "api/types.hpp"
#include "error.hpp"

namespace plenko {

class OstrumClient {
public:
    // Removes every trailing "/" from `base_url`. If the HTTP client cannot be built the
    // program stops: "build http client: <error>" on standard error, exit status 101.
    OstrumClient(std::string base_url, std::string device_token);
    OstrumClient(OstrumClient&&) noexcept;
    OstrumClient& operator=(OstrumClient&&) noexcept;
    OstrumClient(const OstrumClient&) = delete;
    OstrumClient& operator=(const OstrumClient&) = delete;
    ~OstrumClient();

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
    std::unique_ptr<State> state_;
};

}  // namespace plenko
