#include "plenko-core/src/text.hpp"

#include <gtest/gtest.h>

namespace plenko {
namespace {

TEST(TrimUnicodeWhitespaceTest, RemovesEveryWhiteSpaceCharacterFromBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t c,SET,OK \r\n", "c,SET,OK"},
        {"\xc2\xa0x\xc2\x85", "x"},                      // U+00A0, U+0085
        {"\xe3\x80\x80x\xe2\x80\xa8", "x"},              // U+3000, U+2028
        {"\xe2\x80\x8ax\xe2\x81\x9f\xe1\x9a\x80", "x"},  // U+200A, U+205F, U+1680
        {"a b", "a b"},
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not white space
        {"x\xe2\x82\xac", "x\xe2\x82\xac"},
        {"\xff \xff", "\xff \xff"},  // invalid bytes stop the trim
        {" \x85", "\x85"},           // a lone continuation byte is not a space
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(input), expected) << input;
    }
}

TEST(IsValidUtf8Test, AcceptsWellFormedAndRejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(
        is_valid_utf8("Gr\xc3\xbc\xc3\x9f"
                      "e \xe2\x82\xac \xf0\x9f\x98\x80"));
    const std::string bad[] = {
        "\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80",
    };
    for (const auto& input : bad) {
        EXPECT_FALSE(is_valid_utf8(input));
    }
}

TEST(EscapeForLogLineTest, MakesOutsideTextOneWellFormedLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"insufficient funds", "insufficient funds"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac"},
        {R"(Config("a\nb \"q\" C:\dir"))", R"(Config("a\nb \"q\" C:\dir"))"},  // backslashes stay
        {"Zeile 1\nZeile 2", R"(Zeile 1\nZeile 2)"},
        {"a\r\n\tb", R"(a\r\n\tb)"},
        {std::string("nul\0", 4), R"(nul\u{0})"},
        {"\x1b[31mred\x1b[0m", R"(\u{1b}[31mred\u{1b}[0m)"},
        {"del\x7f", R"(del\u{7f})"},
        {"csi\xc2\x9b", R"(csi\u{9b})"},   // U+009B, a C1 control
        {"\xe2\x80\xa8", "\xe2\x80\xa8"},  // U+2028 is no control character
        {"bad\xff\xfe", R"(bad\xff\xfe)"},
        {"cut \xe2\x82", R"(cut \xe2\x82)"},  // a sequence that breaks off
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a surrogate
        {"\xc0\xaf", R"(\xc0\xaf)"},          // an overlong form
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(escape_for_log_line(input), expected) << testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace plenko
