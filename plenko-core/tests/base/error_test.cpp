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

}  // namespace
}  // namespace plenko
