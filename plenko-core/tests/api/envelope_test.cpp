// Decoding of the service's response envelope: strict about what the records need, silent
// about members it does not know.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "plenko-core/src/api/types.hpp"

namespace plenko {
namespace {

// Either the decoded record or a text that the Transport error's description must contain.
template <class T>
struct DecodeCase {
    std::string name;
    std::string body;
    // A row that ends in a record fills the first alternative, and one that ends in a string
    // literal fills the second. The lookup by type in expect_decodes needs T to occur once in the
    // variant, so T cannot itself be std::string.
    std::variant<T, std::string> expected;
};

// Runs one row of a case table: the alternative held in expected decides whether success or
// failure is demanded. A failed ASSERT returns from this function only, so the calling loop still
// goes on to the remaining rows.
template <class T>
void expect_decodes(const DecodeCase<T>& c) {
    // The rows share the assertions below, so the trace is what tells which row and which body a
    // failure belongs to.
    SCOPED_TRACE(c.name + ": " + c.body);
    const ApiResult<T> result = decode_envelope<T>(c.body);
    if (const T* record = std::get_if<T>(&c.expected)) {
        // Must stay an ASSERT: the next line dereferences the result, which is valid only when it
        // holds a record.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *record);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Transport);
        // The prefix is demanded of syntax errors and member errors alike. The search below then
        // looks for the row's own fragment anywhere in the text, so a row may give just "invalid
        // JSON: " and leave the parser's wording after it open.
        EXPECT_TRUE(result.error().text().starts_with("decoding response body: ")) << result.error().text();
        EXPECT_NE(result.error().text().find(std::get<std::string>(c.expected)), std::string::npos)
            << result.error().text();
    }
}

// The record and the JSON text below describe the same vend and have to be changed together, since
// the valid rows of EnvelopeShape decode one and compare it with the other.
const Vend kVend{"5b1c0a3e-8f7d-4c2a-9e61-0d2b7f4a9c11", "reserved", "11.00"};
const std::string kVendData =
    R"({"uuid":"5b1c0a3e-8f7d-4c2a-9e61-0d2b7f4a9c11","state":"reserved","balance":"11.00"})";

// Covers the level around the record: exactly one "data" member, holding an object, in one
// complete JSON document. A repeated "page" inside the ignored "meta" is accepted while a repeated
// "data" is refused, so duplicates count only for members the decoder reads. A "data" nested
// inside "meta" neither satisfies the requirement nor counts as a second one.
TEST(DecodeEnvelopeTest, EnvelopeShape) {
    // The last row expects only the common prefix, so it pins that 1e999 makes the body fail even
    // in an ignored member, but not how the failure is worded.
    const DecodeCase<Vend> cases[] = {
        {"valid", R"({"data":)" + kVendData + "}", kVend},
        {"white space around everything", " \n{ \"data\" :\t" + kVendData + " }\r\n", kVend},
        {"further envelope member ignored", R"({"data":)" + kVendData + R"(,"meta":{"page":1,"page":2}})",
         kVend},
        {"further member before data", R"({"ok":true,"data":)" + kVendData + "}", kVend},
        {"data named inside another member is not the envelope's",
         R"({"meta":{"data":1},"data":)" + kVendData + "}", kVend},
        {"data missing", R"({"meta":)" + kVendData + "}", R"(member "data" is missing)"},
        {"empty object", "{}", R"(member "data" is missing)"},
        {"data repeated", R"({"data":)" + kVendData + R"(,"data":)" + kVendData + "}",
         R"(member "data" appears more than once)"},
        {"data null", R"({"data":null})", R"(member "data" must be an object, found null)"},
        {"data an array", R"({"data":[)" + kVendData + "]}",
         R"(member "data" must be an object, found array)"},
        {"data a string", R"({"data":"x"})", R"(member "data" must be an object, found string)"},
        {"top level an array", "[" + kVendData + "]", "expected a JSON object, found array"},
        {"top level a number", "42", "expected a JSON object, found number"},
        {"top level null", "null", "expected a JSON object, found null"},
        {"empty body", "", "invalid JSON: "},
        {"only white space", " \r\n", "invalid JSON: "},
        {"not JSON", "<html>gateway</html>", "invalid JSON: "},
        {"cut off", R"({"data":{"uuid":"a")", "invalid JSON: "},
        {"trailing garbage", R"({"data":)" + kVendData + "} x", "invalid JSON: "},
        {"two documents", R"({"data":)" + kVendData + "}{}", "invalid JSON: "},
        {"invalid UTF-8 in a text", "{\"data\":{\"uuid\":\"\xff\",\"state\":\"s\",\"balance\":\"1\"}}",
         "invalid JSON: "},
        {"huge number elsewhere", R"({"n":1e999,"data":)" + kVendData + "}", "decoding response body: "},
    };
    for (const auto& c : cases) {
        expect_decodes(c);
    }
}

// All three members are required strings. Their content is not judged: an empty balance decodes,
// while the number 1.5 is refused because of its JSON type. A repeated member is an error even
// when both values are equal.
TEST(DecodeEnvelopeTest, VendMembers) {
    const DecodeCase<Vend> cases[] = {
        {"members in any order", R"({"data":{"balance":"0.00","state":"committed","uuid":"u"}})",
         Vend{"u", "committed", "0.00"}},
        {"unknown members ignored, even repeated",
         R"({"data":{"uuid":"u","x":1,"x":[2],"state":"s","balance":"1.50","nested":{"uuid":1,"uuid":2}}})",
         Vend{"u", "s", "1.50"}},
        {"texts unchanged, escapes decoded", R"({"data":{"uuid":"\u00e9\"\\","state":"Zoë","balance":""}})",
         Vend{"\xc3\xa9\"\\", "Zo\xc3\xab", ""}},
        {"balance a number", R"({"data":{"uuid":"u","state":"s","balance":1.5}})",
         R"(member "balance" of "data" must be a string, found number)"},
        {"balance null", R"({"data":{"uuid":"u","state":"s","balance":null}})",
         R"(member "balance" of "data" must be a string, found null)"},
        {"state missing", R"({"data":{"uuid":"u","balance":"1.50"}})",
         R"(member "state" of "data" is missing)"},
        {"uuid an object", R"({"data":{"uuid":{},"state":"s","balance":"1.50"}})",
         R"(member "uuid" of "data" must be a string, found object)"},
        {"uuid a boolean", R"({"data":{"uuid":true,"state":"s","balance":"1.50"}})",
         R"(member "uuid" of "data" must be a string, found boolean)"},
        {"uuid repeated", R"({"data":{"uuid":"a","uuid":"b","state":"s","balance":"1.50"}})",
         R"(member "uuid" of "data" appears more than once)"},
        {"balance repeated with one value",
         R"({"data":{"uuid":"a","state":"s","balance":"1","balance":"1"}})",
         R"(member "balance" of "data" appears more than once)"},
        {"first bad member reported", R"({"data":{"state":1}})", R"(member "uuid" of "data" is missing)"},
    };
    for (const auto& c : cases) {
        expect_decodes(c);
    }
}

// The holder is optional: null and absent both give nullopt, while an empty text stays a present,
// empty string. A repeated holder is refused even when the first one is null.
TEST(DecodeEnvelopeTest, BalanceMembers) {
    // The last row repeats "uuid", which the Vend table refuses. Here it passes, because the
    // duplicate check covers only the members of the record being decoded.
    const DecodeCase<Balance> cases[] = {
        {"with holder", R"({"data":{"balance":"12.50","holder":"Ada Lovelace"}})",
         Balance{"12.50", "Ada Lovelace"}},
        {"holder null", R"({"data":{"balance":"12.50","holder":null}})", Balance{"12.50", std::nullopt}},
        {"holder absent", R"({"data":{"balance":"12.50"}})", Balance{"12.50", std::nullopt}},
        {"holder empty", R"({"data":{"balance":"0","holder":""}})", Balance{"0", std::string()}},
        {"holder a number", R"({"data":{"balance":"12.50","holder":7}})",
         R"(member "holder" of "data" must be a string or null, found number)"},
        {"holder repeated", R"({"data":{"balance":"12.50","holder":null,"holder":"Ada"}})",
         R"(member "holder" of "data" appears more than once)"},
        {"balance missing", R"({"data":{"holder":"Ada"}})", R"(member "balance" of "data" is missing)"},
        {"balance a number", R"({"data":{"balance":12.5}})",
         R"(member "balance" of "data" must be a string, found number)"},
        {"uuid is not a Balance member, so it may repeat", R"({"data":{"balance":"1","uuid":1,"uuid":2}})",
         Balance{"1", std::nullopt}},
    };
    for (const auto& c : cases) {
        expect_decodes(c);
    }
}

// Here the balance may be null or absent, unlike in the other two records, and its type error
// therefore reads "a string or null". The state is taken as it comes, so a value such as
// waiting_for_terminal is no decoding error.
TEST(DecodeEnvelopeTest, TopupMembers) {
    const DecodeCase<Topup> cases[] = {
        {"succeeded with balance", R"({"data":{"uuid":"u","state":"succeeded","balance":"22.50"}})",
         Topup{"u", "succeeded", "22.50"}},
        {"balance null", R"({"data":{"uuid":"u","state":"pending","balance":null}})",
         Topup{"u", "pending", std::nullopt}},
        {"balance absent", R"({"data":{"uuid":"u","state":"failed"}})", Topup{"u", "failed", std::nullopt}},
        {"any state passes through", R"({"data":{"uuid":"u","state":"waiting_for_terminal"}})",
         Topup{"u", "waiting_for_terminal", std::nullopt}},
        {"balance a number", R"({"data":{"uuid":"u","state":"succeeded","balance":22.5}})",
         R"(member "balance" of "data" must be a string or null, found number)"},
        {"state missing", R"({"data":{"uuid":"u","balance":"1.00"}})",
         R"(member "state" of "data" is missing)"},
        {"uuid missing", R"({"data":{"state":"pending"}})", R"(member "uuid" of "data" is missing)"},
        {"state repeated", R"({"data":{"uuid":"u","state":"pending","state":"succeeded"}})",
         R"(member "state" of "data" appears more than once)"},
    };
    for (const auto& c : cases) {
        expect_decodes(c);
    }
}

TEST(DecodeEnvelopeTest, DeeplyNestedUnknownMemberDecodes) {
    // Nesting is handled without recursion, so an absurdly deep ignored member is harmless.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The junk stands before "data", so the decoder has to get through all 100,000 opening and
    // 100,000 closing brackets before it reaches the member it needs.
    const auto result = decode_envelope<Balance>(R"({"junk":)" + deep + R"(,"data":{"balance":"1.00"}})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->balance, "1.00");
}

}  // namespace
}  // namespace plenko
