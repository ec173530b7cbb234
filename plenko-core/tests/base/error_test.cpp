/*
 * Pins the exact texts and the failure classes of the error types, so that a changed wording or a
 * status code moved to another class shows as a failing case. The first two tests build
 * PlenkoError values through their factories and compare display(), the readable sentence, with
 * debug(), which nests variant names around quoted text. quote_debug, the quoting used in that
 * second form, is then checked alone for its escapes. The last test sends ApiError values through
 * classify_failure and hands the resulting class to is_outage.
 */
#include "plenko-core/src/error.hpp"

#include <gtest/gtest.h>

namespace plenko {
namespace {

struct TextCase {
    PlenkoError error;
    std::string display;
    std::string debug;
};

TEST(PlenkoErrorTest, DisplayAndDebugTextsOfEveryVariant) {
    const TextCase cases[] = {
        {PlenkoError::config("mdb.scale_factor must be 1-100, got 0"),
         "config error: mdb.scale_factor must be 1-100, got 0",
         R"(Config("mdb.scale_factor must be 1-100, got 0"))"},
        {PlenkoError::config("bad amount: 1,50"), "config error: bad amount: 1,50",
         R"(Config("bad amount: 1,50"))"},
        {PlenkoError::api(ApiError::not_found()), "api: not found", "Api(NotFound)"},
        {PlenkoError::api(ApiError::unprocessable("insufficient funds")),
         "api: unprocessable: insufficient funds", R"(Api(Unprocessable("insufficient funds")))"},
        {PlenkoError::api(ApiError::forbidden()), "api: forbidden", "Api(Forbidden)"},
        {PlenkoError::api(ApiError::http(500)), "api: http 500", "Api(Http(500))"},
        {PlenkoError::api(ApiError::transport("timed out")), "api: transport: timed out",
         R"(Api(Transport("timed out")))"},
        {PlenkoError::transport("No such file or directory"), "transport: No such file or directory",
         R"(Transport("No such file or directory"))"},
        {PlenkoError::mdb("connection closed"), "mdb: connection closed", R"(Mdb("connection closed"))"},
        {PlenkoError::timeout(), "mdb read timeout", "Timeout"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(PlenkoErrorTest, MultiLineTextKeepsBreaksInDisplayAndEscapesThemInDebug) {
    const auto error = PlenkoError::config("line 1, column 2: oops\n1 | x\n  | ^");
    EXPECT_EQ(error.display(), "config error: line 1, column 2: oops\n1 | x\n  | ^");
    // In the raw string \n is a backslash and an n, so debug() has to give one line where
    // display() gives three.
    EXPECT_EQ(error.debug(), R"(Config("line 1, column 2: oops\n1 | x\n  | ^"))");
}

TEST(QuoteDebugTest, EscapesQuotesBackslashesAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"tab\there\r\n", R"("tab\there\r\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"c1\xc2\x85", R"("c1\u{85}")"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac",
         "\"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac\""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(quote_debug(input), expected) << input;
    }
}

// Whether the backend may take a request later, and whether it can be reached at all: one
// answer for every part that decides or reports on it.
TEST(ApiFailureTest, EachAnswerHasOneClass) {
    const struct {
        ApiError error;
        // A 4xx code does not settle the class: 400 and 409 are final, but 401, 408 and 429 are
        // refusals. A redirect such as 302 counts as an outage, like 500 and 503.
        ApiFailure expected;
    } cases[] = {
        {ApiError::not_found(), ApiFailure::Final},
        {ApiError::unprocessable("already committed"), ApiFailure::Final},
        {ApiError::http(400), ApiFailure::Final},
        {ApiError::http(409), ApiFailure::Final},
        {ApiError::forbidden(), ApiFailure::Refusal},
        {ApiError::http(401), ApiFailure::Refusal},
        {ApiError::http(408), ApiFailure::Refusal},
        {ApiError::http(429), ApiFailure::Refusal},
        {ApiError::http(500), ApiFailure::Outage},
        {ApiError::http(503), ApiFailure::Outage},
        {ApiError::http(302), ApiFailure::Outage},
        {ApiError::transport("Couldn't connect to server"), ApiFailure::Outage},
        // The wording does not decide; the client's report of a time-out does.
        {ApiError::transport("Connection timed out"), ApiFailure::Outage},
        {ApiError::transport_timeout("Operation timed out after 10001 milliseconds"), ApiFailure::TimeOut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_failure(c.error), c.expected) << c.error;
        // is_outage has to hold for a time-out too, so its expected value is derived from both
        // classes.
        EXPECT_EQ(is_outage(classify_failure(c.error)),
                  c.expected == ApiFailure::Outage || c.expected == ApiFailure::TimeOut)
            << c.error;
    }
    // A time-out reads like any other transport failure.
    EXPECT_EQ(ApiError::transport_timeout("x").display(), ApiError::transport("x").display());
    EXPECT_EQ(ApiError::transport_timeout("x").debug(), ApiError::transport("x").debug());
}

}  // namespace
}  // namespace plenko
