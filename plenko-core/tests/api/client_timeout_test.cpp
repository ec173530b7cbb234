// The one slow test of the client: a service that never answers ends in Transport once the
// 10 s total time-out expires, not before it and not much later.

#include <gtest/gtest.h>

#include <chrono>

#include "plenko-core/src/api/client.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko {
namespace {

using namespace std::chrono_literals;

TEST(ClientTimeoutTest, SilentServiceEndsInTransportAfterTheTotalTimeOut) {
    testing::FakeOstrum ostrum(testing::Scheme::Http);
    // Far longer than the client waits; stopping the fake cuts the delay short.
    ostrum.fail_next(testing::Endpoint::Balance, testing::Fault::delayed(120s));
    OstrumClient client = testing::built_client(ostrum.base_url(), "token");

    const auto started = std::chrono::steady_clock::now();
    const auto result = client.balance("04A1B2C3");
    const auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ApiError::Kind::Transport);
    EXPECT_NE(result.error().text().find("timed out"), std::string::npos) << result.error();
    // Told by libcurl's result code, whatever its wording.
    EXPECT_TRUE(result.error().timed_out());
    EXPECT_EQ(classify_failure(result.error()), ApiFailure::TimeOut);
    // Generous bounds: the answer came from the client's own time-out, well before the delay.
    EXPECT_GE(waited, 9s);
    EXPECT_LT(waited, 60s);
    EXPECT_EQ(ostrum.request_count(), 1u);
}

}  // namespace
}  // namespace plenko
