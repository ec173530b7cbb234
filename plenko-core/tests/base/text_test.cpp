#include "plenko-core/src/text.hpp"

#include <gtest/gtest.h>

namespace plenko {
namespace {

TEST(TrimUnicodeWhitespaceTest, RemovesEveryWhiteSpaceCharacterFromBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t c,SET,OK \r\n", "c,SET,OK"},
        {"\xc2\xa0x\xc2\x85", "x"},                   // U+00A0, U+0085
        {"\xe3\x80\x80x\xe2\x80\xa8", "x"},           // U+3000, U+2028
        {"\xe2\x80\x8ax\xe2\x81\x9f\xe1\x9a\x80", "x"},  // U+200A, U+205F, U+1680
        {"a b", "a b"},
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},           // U+200B is not white space
        {"x\xe2\x82\xac", "x\xe2\x82\xac"},
        {"\xff \xff", "\xff \xff"},                   // invalid bytes stop the trim
        {" \x85", "\x85"},                            // a lone continuation byte is not a space
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(input), expected) << input;
    }
}

TEST(IsValidUtf8Test, AcceptsWellFormedAndRejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"));
    const std::string bad[] = {
        "\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80",
    };
    for (const auto& input : bad) {
        EXPECT_FALSE(is_valid_utf8(input));
    }
}

}  // namespace
}  // namespace plenko
