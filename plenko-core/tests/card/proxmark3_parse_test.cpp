#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "plenko-core/src/card/proxmark3_reader.hpp"
#include "plenko-core/src/process/child_process.hpp"

namespace plenko {
namespace {

TEST(StripAnsiTest, RemovesEscapeSequencesUpToTheirLetter) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\x1b[32m[+]\x1b[0m UID: 04", "[+] UID: 04"},
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"a\x1b[2Kb", "ab"},
        {"\x1b"
         "Ab",
         "b"},               // the letter right after ESC ends the sequence
        {"\x1b[12;34", ""},  // no letter after ESC: the rest goes
        {"ok\x1b[0", "ok"},
        {"x\x1b", "x"},
        {"\x1b[\xc3\xa4mz", "z"},  // non-ASCII characters inside a sequence go with it
        {"Gr\xc3\xbc\xc3\x9f"
         "e\x1b[0m!",
         "Gr\xc3\xbc\xc3\x9f"
         "e!"},
        {"\x1b\x1b[0mq", "q"},  // ESC is no letter: the first sequence runs to the m
        {"line\r\n\x1b[0m", "line\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_ansi(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(CollectHexBytesTest, TakesWholeBytesOfLeadingDigitsAcrossSeparators) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {": 04 A1 B2 C3", "04A1B2C3"},
        {"\t3c:01-02.03 04", "3c01020304"},
        {"0A1", "0A"},  // an odd last digit is dropped
        {"7", ""},
        {"S: 01 02", ""},  // any other character ends the walk at once
        {": 3C, MSN: 01", "3C"},
        {"ab cd ef", "abcdef"},  // case is kept
        {"12 3g45", "12"},
        {"12\r", "12"},
        {"- . : \t", ""},
        {"12\xc3\xa4"
         "34",
         "12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collect_hex_bytes(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(ParseUidTest, FindsTheIdentifierInCleanedUpperCaseOutput) {
    const struct {
        std::string output;
        std::optional<std::string> expected;
    } cases[] = {
        {"[+] UID: 04 A1 B2 C3", "04A1B2C3"},
        {"UID : 04 A1 B2 C3 D4 E5 F6\n", "04A1B2C3D4E5F6"},
        {"MCD: 3C, MSN: 01 02 03", "3C010203"},
        {"MCD: 3C\nMSN: 01-02.03:04\n", "3C01020304"},
        {"MSN: 01 02\nMCD: 3C\n", "3C0102"},  // MCD first whatever the order
        {"MCD: 3C\n", std::nullopt},          // no MSN and no UID line
        {"MCD: 3C\nUID: 11 22\n", "1122"},
        {"MCD: 3C\nMSN: ZZ\nUID: 11 22\n", "1122"},  // an empty MSN counts as missing
        {"MCD: 3\nMSN: 01\nUID: 11 22\n", "1122"},   // so does a single MCD digit
        {"UID: 0A1", std::nullopt},                  // two digits left, four needed
        {"UID: 0A1B", "0A1B"},
        {"UIDS: 01 02\nUID: 01 02\n", "0102"},
        {"UID: 01\nUID: 0102\n", "0102"},  // too short lines are passed over
        {"UID: 0102\r\nUID: 0304\r\n", "0102"},
        {"[=] UID: AB UID: 1234 5678", std::nullopt},  // only the first key in a line counts
        {"\nUID: 1234", "1234"},                       // a final line without a line feed
        {"uid: 1234", std::nullopt},                   // the text is upper-cased beforehand
        {"UID: ab cd", "abcd"},
        {"", std::nullopt},
        {"card select failed", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_uid(c.output), c.expected) << testing::PrintToString(c.output);
    }
}

TEST(DescribeWaitStatusTest, WritesExitCodesAndSignals) {
    const struct {
        int wait_status;
        std::string expected;
    } cases[] = {
        {W_EXITCODE(0, 0), "exit status: 0"},
        {W_EXITCODE(1, 0), "exit status: 1"},
        {W_EXITCODE(255, 0), "exit status: 255"},
        {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
        {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_wait_status(c.wait_status), c.expected);
    }
}

}  // namespace
}  // namespace plenko
