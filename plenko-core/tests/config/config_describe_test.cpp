#include "plenko-core/src/config/config_describe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plenko {
namespace {

// The start-up records name the backend by scheme, host and port only: a password written into
// the URL must never reach the journal, whatever else the URL holds.
TEST(DescribeBackendTest, ShowsSchemeHostAndPortOnly) {
    const struct {
        const char* url;
        const char* description;
    } cases[] = {
        {"https://ostrum.example.org", "https://ostrum.example.org:443"},
        {"https://ostrum.example.org/api/", "https://ostrum.example.org:443"},
        {"HTTP://127.0.0.1:8080/api?x=1#top", "HTTP://127.0.0.1:8080"},
        {"http://ostrum.example.org?token=1", "http://ostrum.example.org:80"},
        {"https://operator:hunter2@ostrum.example.org:8443/api", "https://ostrum.example.org:8443"},
        {"https://operator@ostrum.example.org", "https://ostrum.example.org:443"},
        // A password may hold an "@" of its own; the host begins after the last one.
        {"https://operator:p@ss@ostrum.example.org/api", "https://ostrum.example.org:443"},
        {"https://operator:hunter2@[::1]:9000/api", "https://[::1]:9000"},
        {"https://[::1]/api", "https://[::1]:443"},
        {"operator:hunter2@ostrum.example.org/api", "ostrum.example.org"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(describe_backend(c.url), c.description);
    }
}

TEST(UrlWithoutCredentialsTest, ReplacesOnlyTheUserInformation) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://ostrum.example.org/api", "https://ostrum.example.org/api"},
        {"https://operator:hunter2@ostrum.example.org/api?x=1", "https://***@ostrum.example.org/api?x=1"},
        {"https://operator:p@ss@ostrum.example.org", "https://***@ostrum.example.org"},
        // An "@" after the authority is part of the path, not a credential.
        {"https://ostrum.example.org/users/@me", "https://ostrum.example.org/users/@me"},
        {"operator:hunter2@ostrum.example.org", "***@ostrum.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_without_credentials(c.url), c.shown);
    }
}

}  // namespace
}  // namespace plenko
