#pragma once

// The client tests cannot go on without a client: building one either succeeds or fails the
// test at hand with the reason.

#include <stdexcept>
#include <string>
#include <utility>

#include "plenko-core/src/api/client.hpp"

namespace plenko::testing {

inline OstrumClient built_client(std::string base_url, std::string device_token) {
    auto client = OstrumClient::create(std::move(base_url), std::move(device_token));
    if (!client) {
        throw std::runtime_error("build http client: " + client.error().display());
    }
    return std::move(*client);
}

}  // namespace plenko::testing
