// OstrumClient against the fake ostrum service over real loopback HTTP and HTTPS: URLs,
// request bodies and headers, the classification of every answer, TLS trust and connection
// reuse.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "plenko-core/src/api/client.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko {
namespace {

using testing::Endpoint;
using testing::FakeOstrum;
using testing::FakeOstrumOptions;
using testing::Fault;
using testing::Scheme;
using testing::ScopedEnvVar;

const std::string kToken = "device-token-1";
// Fixed, so that the expected bodies and paths can be spelled out in the tables below.
const std::string kUuid = "5b1c0a3e-8f7d-4c2a-9e61-0d2b7f4a9c11";
// Letters and digits only, so it appears unchanged in the query string;
// UidIsUrlEncodedInTheBalanceQuery covers the characters that do not.
const std::string kUid = "04A1B2C3";

// Transport descriptions come from libcurl and nlohmann::json, so a Transport case names a
// part of the text; every other kind must match exactly.
void expect_error(const ApiError& actual, const ApiError& expected) {
    if (expected.kind() == ApiError::Kind::Transport) {
        EXPECT_EQ(actual.kind(), ApiError::Kind::Transport) << actual;
        // An empty expected text is found in every string, so ApiError::transport("") stands for a
        // transport failure with any description.
        EXPECT_NE(actual.text().find(expected.text()), std::string::npos) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// Unwraps a result that must have failed. The ASSERT leaves only this helper, so error() is not
// read from a success, while the calling test carries on with its next line.
template <class T>
void expect_error(const ApiResult<T>& result, const ApiError& expected) {
    ASSERT_FALSE(result.has_value()) << "expected " << expected;
    expect_error(result.error(), expected);
}

// Turns an empty path into nothing instead of an empty string. ServerCertificateMustBeTrusted
// lists the two as separate settings of SSL_CERT_FILE.
std::optional<std::string> trusted_ca(const FakeOstrum& ostrum) {
    const std::string file = ostrum.ca_file();
    return file.empty() ? std::nullopt : std::optional(file);
}

// Each test runs once over HTTP and once over HTTPS with the fake's CA trusted.
class ClientTest : public ::testing::TestWithParam<Scheme> {
protected:
    ClientTest() : ostrum_(GetParam()), trust_("SSL_CERT_FILE", trusted_ca(ostrum_)) {}

    // Builds a new client on each call, and with it a new connection. A test that counts
    // connections or checks reuse must keep one client for its whole length.
    OstrumClient client(const std::string& token = kToken) {
        return testing::built_client(ostrum_.base_url(), token);
    }

    // Must stay declared before `trust_`: members are initialised in the order of declaration, and
    // the constructor passes the running fake to trusted_ca to find the value for the variable.
    FakeOstrum ostrum_;
    ScopedEnvVar trust_;
};

// The lambda gives each instance a readable suffix, so a test shows up as
// Schemes/ClientTest.MovedClientKeepsWorking/Https instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Schemes, ClientTest, ::testing::Values(Scheme::Http, Scheme::Https),
                         [](const auto& info) { return info.param == Scheme::Https ? "Https" : "Http"; });

// Runs each operation once and compares the request the fake recorded with the table. The results
// are discarded, since what the service answers does not matter here.
TEST_P(ClientTest, EachOperationSendsItsRequest) {
    struct RequestCase {
        std::string name;
        std::function<void(OstrumClient&)> call;
        std::string method;
        std::string path;
        std::string query;
        std::string body;
    };
    // Bodies are compared as strings, not as parsed JSON, so the table also fixes the layout:
    // members in alphabetical order and no white space. A new member has to be entered at its
    // sorted place.
    const RequestCase cases[] = {
        {"reserve", [](auto& c) { static_cast<void>(c.reserve(kUuid, kUid, "1.50", "12")); }, "POST",
         "/vend/reserve", "",
         R"({"amount":"1.50","item_number":"12","uid":"04A1B2C3","uuid":")" + kUuid + R"("})"},
        {"commit", [](auto& c) { static_cast<void>(c.commit(kUuid)); }, "POST", "/vend/commit", "",
         R"({"uuid":")" + kUuid + R"("})"},
        {"release", [](auto& c) { static_cast<void>(c.release(kUuid)); }, "POST", "/vend/release", "",
         R"({"uuid":")" + kUuid + R"("})"},
        {"balance", [](auto& c) { static_cast<void>(c.balance(kUid)); }, "GET", "/balance", "uid=04A1B2C3",
         ""},
        {"topup_intent", [](auto& c) { static_cast<void>(c.topup_intent(kUuid, kUid, "10.00")); }, "POST",
         "/topup/intent", "", R"({"amount":"10.00","uid":"04A1B2C3","uuid":")" + kUuid + R"("})"},
        {"topup_status", [](auto& c) { static_cast<void>(c.topup_status(kUuid)); }, "GET", "/topup/" + kUuid,
         "", ""},
    };
    OstrumClient c = client();
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        // Empties the record so that the single request expected below belongs to this case and
        // not to the one before.
        ostrum_.clear_requests();
        expected.call(c);
        const auto requests = ostrum_.requests();
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests.front();
        EXPECT_EQ(request.method, expected.method);
        EXPECT_EQ(request.path, expected.path);
        EXPECT_EQ(request.query, expected.query);
        EXPECT_EQ(request.body, expected.body);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
        if (expected.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        } else {
            // Comparing with nothing demands that the header is absent, not merely empty: a GET
            // has no body to describe.
            EXPECT_EQ(request.header("Content-Type"), std::nullopt);
        }
        // libcurl can add "Expect: 100-continue" to a POST of its own accord and then hold the
        // body back while it waits for an interim answer. The check fails if that header comes
        // through.
        EXPECT_EQ(request.header("Expect"), std::nullopt);
    }
}

// The steps build on each other's ledger state, so their order matters: 12.50 less the reserved
// 1.50 is 11.00, the commit leaves that unchanged, and the finished top-up of 10.00 brings it to
// 21.00. While the top-up is pending no balance is reported.
TEST_P(ClientTest, AnswersOfTheLedgerDecodeIntoRecords) {
    ostrum_.add_card(kUid, "12.50", "Ada Lovelace");
    OstrumClient c = client();

    EXPECT_EQ(c.balance(kUid), (Balance{"12.50", "Ada Lovelace"}));
    EXPECT_EQ(c.reserve(kUuid, kUid, "1.50", "12"), (Vend{kUuid, "reserved", "11.00"}));
    EXPECT_EQ(c.commit(kUuid), (Vend{kUuid, "committed", "11.00"}));
    EXPECT_EQ(c.topup_intent("t-1", kUid, "10.00"), (Topup{"t-1", "pending", std::nullopt}));
    EXPECT_EQ(c.topup_status("t-1"), (Topup{"t-1", "succeeded", "21.00"}));
    expect_error(c.balance("unknown"), ApiError::not_found());
}

// The largest bodies the client reads: a 2xx envelope and a 422 text.
constexpr std::size_t kEnvelopeLimit = 1024 * 1024;
constexpr std::size_t kUnprocessableLimit = 4 * 1024;

// Replaces the fake's answer to a balance request with each table entry in turn and checks what
// the client makes of it. The other operations are covered in less depth by
// EveryOperationClassifiesItsAnswer.
TEST_P(ClientTest, StatusDecidesTheResult) {
    // The same body is also sent with statuses such as 401, 302 and 404. It would decode as a
    // balance, so those cases fail if the client lets the body outweigh the status.
    const std::string valid = R"({"data":{"balance":"12.50","holder":null}})";
    // JSON allows any amount of white space after the value.
    const auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    struct StatusCase {
        std::string name;
        Fault fault;
        std::optional<ApiError> error;  // nothing: success
    };
    // The limits are inclusive: a 200 body of 1048576 bytes decodes, and one more space makes it a
    // transport error although the JSON is still valid. A body cut off midway matters only where
    // it is needed: a 200 becomes a transport error, a 422 keeps its kind with an empty text, and
    // 404 and 500 are unaffected.
    const StatusCase cases[] = {
        {"200", Fault::respond(200, valid), std::nullopt},
        {"201", Fault::respond(201, valid), std::nullopt},
        {"299", Fault::respond(299, valid), std::nullopt},
        {"200 with further members", Fault::respond(200, R"({"data":{"balance":"12.50","x":1},"y":2})"),
         std::nullopt},
        {"200 without data", Fault::respond(200, R"({"balance":"12.50"})"),
         ApiError::transport(R"(decoding response body: member "data" is missing)")},
        {"200 empty", Fault::respond(200, ""), ApiError::transport("decoding response body: invalid JSON: ")},
        {"200 not JSON", Fault::respond(200, "<html></html>", "text/html"),
         ApiError::transport("decoding response body: invalid JSON: ")},
        {"200 number for a text", Fault::respond(200, R"({"data":{"balance":12.5}})"),
         ApiError::transport(R"(member "balance" of "data" must be a string, found number)")},
        {"200 with an error member is still success",
         Fault::respond(200, R"({"error":"no","data":{"balance":"1"}})"), std::nullopt},
        {"401", Fault::respond(401, valid), ApiError::http(401)},
        {"500", Fault::respond(500, "internal error", "text/plain"), ApiError::http(500)},
        {"503 empty", Fault::respond(503), ApiError::http(503)},
        {"302 is not followed", Fault::respond(302, valid), ApiError::http(302)},
        {"400", Fault::respond(400, valid), ApiError::http(400)},
        {"403", Fault::respond(403, R"({"error":"forbidden"})"), ApiError::forbidden()},
        {"404 with a JSON body", Fault::respond(404, valid), ApiError::not_found()},
        {"404 with a malformed body", Fault::respond(404, "{"), ApiError::not_found()},
        {"422", Fault::respond(422, "insufficient", "text/plain"), ApiError::unprocessable("insufficient")},
        {"422 empty", Fault::respond(422), ApiError::unprocessable("")},
        {"422 JSON text kept as is", Fault::respond(422, R"({"error":"limit"})"),
         ApiError::unprocessable(R"({"error":"limit"})")},
        {"422 several lines",
         Fault::respond(422,
                        "Zeile 1\nZeile 2: Gr\xc3\xbc\xc3\x9f"
                        "e",
                        "text/plain"),
         ApiError::unprocessable("Zeile 1\nZeile 2: Gr\xc3\xbc\xc3\x9f"
                                 "e")},
        {"200 at the limit", Fault::respond(200, padded(kEnvelopeLimit)), std::nullopt},
        {"200 over the limit", Fault::respond(200, padded(kEnvelopeLimit + 1)),
         ApiError::transport("response body exceeds the limit of 1048576 bytes")},
        {"422 at the limit", Fault::respond(422, std::string(kUnprocessableLimit, 'a'), "text/plain"),
         ApiError::unprocessable(std::string(kUnprocessableLimit, 'a'))},
        {"422 over the limit", Fault::respond(422, std::string(kUnprocessableLimit + 1, 'a'), "text/plain"),
         ApiError::transport("response body exceeds the limit of 4096 bytes")},
        {"200 body cut off", Fault::truncated(200, R"({"data":{"bal)"),
         ApiError::transport("reading response body: ")},
        {"422 body cut off", Fault::truncated(422, "insuff"), ApiError::unprocessable("")},
        {"404 body cut off", Fault::truncated(404, "{"), ApiError::not_found()},
        {"500 body cut off", Fault::truncated(500), ApiError::http(500)},
        {"connection dropped", Fault::drop(), ApiError::transport("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client for each case: libcurl resends once when a reused connection closes
        // without an answer, which would hide the dropped connection.
        OstrumClient fresh = client();
        // Set just before the call, because the fault is spent on the next balance request.
        ostrum_.fail_next(Endpoint::Balance, c.fault);
        const auto result = fresh.balance(kUid);
        // Success cases check only that a value came back; the decoded fields are compared in
        // AnswersOfTheLedgerDecodeIntoRecords.
        if (c.error) {
            expect_error(result, *c.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error();
        }
    }
    // display() puts the kind in front of the service's text, while text() holds the text alone,
    // so the comparisons above do not cover it.
    EXPECT_EQ(ApiError::unprocessable("insufficient").display(), "unprocessable: insufficient");
}

// A body that never ends is answered as soon as the client knows what it needs: at once when the
// body is not looked at, at the limit when it is. The fake counts what it managed to send; a
// client that read on until its time-out would take in hundreds of megabytes.
TEST_P(ClientTest, EndlessBodiesAreNotReadToTheirEnd) {
    // The bound is 32 MiB, not the 1 MiB limit itself, because the fake also counts bytes that it
    // handed to the socket buffers and that the client never took.
    constexpr std::size_t kFarMoreThanSocketsBuffer = 32 * 1024 * 1024;
    // 200 and 422 are the statuses whose body the client uses, so they run into their limits. For
    // the other three the status alone gives the result.
    const std::pair<int, ApiError> cases[] = {
        {200, ApiError::transport("response body exceeds the limit of 1048576 bytes")},
        {422, ApiError::transport("response body exceeds the limit of 4096 bytes")},
        {403, ApiError::forbidden()},
        {404, ApiError::not_found()},
        {500, ApiError::http(500)},
    };
    // One client serves all the cases, so a connection given up in one of them must not spoil the
    // next request.
    OstrumClient c = client();
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        // The counter keeps growing over the life of the fake, so each case is judged by the
        // difference.
        const std::size_t sent_before = ostrum_.endless_bytes_sent();
        ostrum_.fail_next(Endpoint::Balance, Fault::endless(status));
        expect_error(c.balance(kUid), expected);
        EXPECT_LT(ostrum_.endless_bytes_sent() - sent_before, kFarMoreThanSocketsBuffer);
    }
    // The client goes on working after it hung up on each of them.
    ostrum_.add_card(kUid, "4.00");
    EXPECT_EQ(c.balance(kUid), (Balance{"4.00", std::nullopt}));
}

// Crosses the six operations with six answers, 36 calls in all, so that an operation with status
// handling of its own would stand out.
TEST_P(ClientTest, EveryOperationClassifiesItsAnswer) {
    struct Operation {
        std::string name;
        Endpoint endpoint;
        std::string valid_body;
        std::function<std::optional<ApiError>(OstrumClient&)> call;
    };
    // The operations return different record types; this generic lambda reduces each result to its
    // error, or nothing on success, so that one table can hold them all.
    const auto outcome = [](const auto& result) -> std::optional<ApiError> {
        if (result) {
            return std::nullopt;
        }
        return result.error();
    };
    const std::string vend = R"({"data":{"uuid":"u","state":"s","balance":"1.00"}})";
    // Leaves out the balance that the vend body has, since a top-up may come without one.
    const std::string topup = R"({"data":{"uuid":"u","state":"s"}})";
    const Operation operations[] = {
        {"reserve", Endpoint::Reserve, vend,
         [&](auto& c) { return outcome(c.reserve(kUuid, kUid, "1.50", "12")); }},
        {"commit", Endpoint::Commit, vend, [&](auto& c) { return outcome(c.commit(kUuid)); }},
        {"release", Endpoint::Release, vend, [&](auto& c) { return outcome(c.release(kUuid)); }},
        {"balance", Endpoint::Balance, R"({"data":{"balance":"1.00"}})",
         [&](auto& c) { return outcome(c.balance(kUid)); }},
        {"topup_intent", Endpoint::TopupIntent, topup,
         [&](auto& c) { return outcome(c.topup_intent(kUuid, kUid, "10.00")); }},
        {"topup_status", Endpoint::TopupStatus, topup,
         [&](auto& c) { return outcome(c.topup_status(kUuid)); }},
    };
    OstrumClient c = client();
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        // Rebuilt for each operation because the valid body differs. The member reported missing
        // from an empty "data" depends on the operation too, so only the common end of the message
        // is expected.
        const std::pair<Fault, std::optional<ApiError>> answers[] = {
            {Fault::respond(201, operation.valid_body), std::nullopt},
            {Fault::respond(200, R"({"data":{}})"), ApiError::transport(R"(of "data" is missing)")},
            {Fault::respond(403), ApiError::forbidden()},
            {Fault::respond(404), ApiError::not_found()},
            {Fault::respond(422, "insufficient funds"), ApiError::unprocessable("insufficient funds")},
            {Fault::respond(500), ApiError::http(500)},
        };
        for (const auto& [fault, expected] : answers) {
            ostrum_.fail_next(operation.endpoint, fault);
            const auto error = operation.call(c);
            // Has to stop the test on a mismatch: the dereference of `error` below relies on both
            // sides holding a value.
            ASSERT_EQ(error.has_value(), expected.has_value()) << (error ? error->debug() : "success");
            if (expected) {
                expect_error(*error, *expected);
            }
        }
    }
}

// Checks the encoding in both directions: the raw query must match the table, and the value the
// fake decodes from it must be the original uid.
TEST_P(ClientTest, UidIsUrlEncodedInTheBalanceQuery) {
    // Several entries would change their meaning if sent as they are. A bare "+" is commonly
    // decoded as a space, "%41" would arrive as "A", "&" and "#" would end the value early, and
    // the line break would start a header of its own.
    const std::pair<std::string, std::string> cases[] = {
        {"04A1B2C3", "uid=04A1B2C3"},
        {"04 A1", "uid=04%20A1"},
        {"a&b=c", "uid=a%26b%3Dc"},
        {"x/y?z#w", "uid=x%2Fy%3Fz%23w"},
        {"a+b", "uid=a%2Bb"},
        {"%41", "uid=%2541"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "uid=Gr%C3%BC%C3%9Fe"},
        {"line\r\nX-Injected: 1", "uid=line%0D%0AX-Injected%3A%201"},
        {"-._~", "uid=-._~"},
        {"", "uid="},
    };
    OstrumClient c = client();
    for (const auto& [uid, query] : cases) {
        SCOPED_TRACE(uid);
        ostrum_.clear_requests();
        // The card is stored under the raw uid, so the balance of 3.00 comes back only if the
        // service ends up with exactly that text.
        ostrum_.add_card(uid, "3.00");
        EXPECT_EQ(c.balance(uid), (Balance{"3.00", std::nullopt}));
        const auto requests = ostrum_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().path, "/balance");
        EXPECT_EQ(requests.front().query, query);
        EXPECT_EQ(requests.front().param("uid"), uid);
        EXPECT_EQ(requests.front().header("X-Injected"), std::nullopt);
    }
}

// Sends each text as both uid and item number, then parses the received body and expects the same
// text back from both members.
TEST_P(ClientTest, TextsReachTheBodyOnlyThroughTheJsonWriter) {
    // The NUL case gives its length, 3 + 1 + 4 = 8, because a string built from the bare literal
    // would end at the NUL. The last entry would close its own string and add a second amount if
    // it were pasted into the body unescaped.
    const std::string texts[] = {
        "quote\"",
        "back\\slash",
        "line\nfeed",
        "\r\n\t",
        std::string("nul\0byte", 8),
        "ctl\x01\x1f",
        "Zo\xc3\xab \xe2\x82\xac",
        "\",\"amount\":\"0.00",
    };
    OstrumClient c = client();
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ostrum_.clear_requests();
        static_cast<void>(c.reserve(kUuid, text, "1.50", text));
        const auto requests = ostrum_.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto body = requests.front().json_body();
        ASSERT_TRUE(body.is_object()) << requests.front().body;
        // The four members are uuid, uid, amount and item_number. Together with the unchanged
        // amount below, the count shows that no text has broken out of its string.
        EXPECT_EQ(body.size(), 4u);
        EXPECT_EQ(body["uid"], text);
        EXPECT_EQ(body["item_number"], text);
        EXPECT_EQ(body["amount"], "1.50");
        // A line feed inside a text must be sent as the escape \n. The check also rules out a body
        // laid out over several lines.
        EXPECT_EQ(requests.front().body.find('\n'), std::string::npos);
    }
}

// Covers the two ways a text can be malformed here: the byte ff never occurs in UTF-8, and c3
// opens a two-byte sequence that then breaks off. The request count at the end proves that the
// refusal came before anything was sent.
TEST_P(ClientTest, TextThatIsNotUtf8IsRefusedBeforeSending) {
    OstrumClient c = client();
    expect_error(c.reserve(kUuid, "04\xff", "1.50", "12"),
                 ApiError::transport("cannot encode request body: "));
    expect_error(c.topup_intent(kUuid, "04\xc3", "10.00"),
                 ApiError::transport("cannot encode request body: "));
    EXPECT_EQ(ostrum_.request_count(), 0u);
}

// Two rounds of the five operations make the 10 requests. GET and POST alternate within a round,
// so the connection has to survive the change of method as well.
TEST_P(ClientTest, KeepsOneConnectionForSequentialRequests) {
    ostrum_.add_card(kUid, "50.00");
    OstrumClient c = client();
    for (int i = 0; i < 2; ++i) {
        // A uuid of its own for each round keeps the second reservation and top-up apart from the
        // first.
        const std::string uuid = kUuid + std::to_string(i);
        EXPECT_TRUE(c.balance(kUid));
        EXPECT_TRUE(c.reserve(uuid, kUid, "1.50", "12"));
        EXPECT_TRUE(c.commit(uuid));
        EXPECT_TRUE(c.topup_intent(uuid, kUid, "5.00"));
        EXPECT_TRUE(c.topup_status(uuid));
    }
    EXPECT_EQ(ostrum_.request_count(), 10u);
    EXPECT_EQ(ostrum_.accepted_connections(), 1u);
}

// Reuse must hold for error answers too, including those whose body the client does not use. The
// connections are counted after three such answers and before the unknown card is asked for.
TEST_P(ClientTest, ErrorAnswersKeepTheConnection) {
    OstrumClient c = client();
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(404));
    expect_error(c.balance(kUid), ApiError::not_found());
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(500));
    expect_error(c.balance(kUid), ApiError::http(500));
    ostrum_.fail_next(Endpoint::Balance, Fault::respond(422, "no"));
    expect_error(c.balance(kUid), ApiError::unprocessable("no"));
    EXPECT_EQ(ostrum_.accepted_connections(), 1u);
    // A body that is left unread ends the connection with it; the next request opens another.
    expect_error(c.balance("unknown"), ApiError::not_found());
    ostrum_.add_card(kUid, "2.00");
    // Only the result is checked: the client has to recover by itself, whether or not it needed
    // another connection for it.
    EXPECT_EQ(c.balance(kUid), (Balance{"2.00", std::nullopt}));
}

// Covers move construction and move assignment, each followed by a real request, so a handle or
// pointer left behind in the moved-from client would show.
TEST_P(ClientTest, MovedClientKeepsWorking) {
    ostrum_.add_card(kUid, "1.00");
    OstrumClient first = client();
    OstrumClient second(std::move(first));
    EXPECT_EQ(second.base_url(), ostrum_.base_url());
    EXPECT_TRUE(second.balance(kUid));
    // Given another token on purpose. After the assignment the last request must carry kToken,
    // which shows that the target's old settings were replaced and not mixed with the new ones.
    OstrumClient third = client("other");
    third = std::move(second);
    EXPECT_TRUE(third.balance(kUid));
    EXPECT_EQ(ostrum_.requests().back().header("Authorization"), "Bearer " + kToken);
}

// Plain HTTP is enough for what does not depend on TLS.
class ClientHttpTest : public ::testing::Test {
protected:
    // The fake serves under the path prefix "/api", so that the tests can tell whether the client
    // keeps the path of its base URL.
    ClientHttpTest() : ostrum_(FakeOstrumOptions{Scheme::Http, "/api", std::nullopt}) {}

    FakeOstrum ostrum_;
};

TEST_F(ClientHttpTest, TrailingSlashesOfTheBaseUrlAreRemoved) {
    const std::string base = ostrum_.base_url();  // http://127.0.0.1:<port>/api
    // Drops the 4 characters of "/api", which leaves scheme, host and port.
    const std::string root = base.substr(0, base.size() - 4);
    struct SlashCase {
        std::string configured;
        std::string trimmed;
        std::string path;
    };
    // Slashes are removed only at the end: "//x/" loses its last one, while the double slash
    // inside stays and reaches the service as "/api//x/balance".
    const SlashCase cases[] = {
        {base, base, "/api/balance"},
        {base + "/", base, "/api/balance"},
        {base + "///", base, "/api/balance"},
        {root + "/", root, "/balance"},
        {base + "//x/", base + "//x", "/api//x/balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        ostrum_.clear_requests();
        OstrumClient client = testing::built_client(c.configured, kToken);
        EXPECT_EQ(client.base_url(), c.trimmed);
        // The result is dropped, because only the recorded path counts and some of these paths lie
        // outside the prefix.
        static_cast<void>(client.balance(kUid));
        const auto requests = ostrum_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().path, c.path);
    }
    // A base made up of slashes alone shrinks to the empty string, and building a client from it
    // still works; the failure comes with the first request, as the next test shows.
    EXPECT_EQ(testing::built_client("///", kToken).base_url(), "");
    EXPECT_EQ(testing::built_client("", kToken).base_url(), "");
}

// Building a client does not check the URL, so each request has to refuse it. A balance, a
// reservation and a top-up status are tried, which covers GET and POST.
TEST_F(ClientHttpTest, BaseUrlWithoutUsableSchemeFailsEveryRequest) {
    const std::string host_port = "127.0.0.1:" + std::to_string(ostrum_.port());
    // The first entries point at the running fake and lack only the scheme. libcurl guesses HTTP
    // for such addresses, so without a check of the scheme the requests would arrive. The file URL
    // would make it read from the local disk.
    const std::string bases[] = {
        host_port + "/api",
        "localhost:" + std::to_string(ostrum_.port()) + "/api",
        "//" + host_port + "/api",
        "",
        "///",
        "ftp://" + host_port + "/api",
        "file:///etc",
    };
    for (const auto& base : bases) {
        SCOPED_TRACE(base);
        OstrumClient client = testing::built_client(base, kToken);  // building succeeds
        expect_error(client.balance(kUid), ApiError::transport(""));
        expect_error(client.reserve(kUuid, kUid, "1.50", "12"), ApiError::transport(""));
        expect_error(client.topup_status(kUuid), ApiError::transport(""));
    }
    EXPECT_EQ(ostrum_.request_count(), 0u);
    // Stricter than the request count: not even a connection may have been opened.
    EXPECT_EQ(ostrum_.accepted_connections(), 0u);
}

// The token goes into the header as it is, without quoting or escaping, even when it contains
// spaces and quotation marks.
TEST_F(ClientHttpTest, TokenIsSentAsBearerCredential) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Bearer"},  // the server drops the trailing space of "Bearer "
        {"abc", "Bearer abc"},
        {"with space and \"quotes\"", "Bearer with space and \"quotes\""},
    };
    for (const auto& [token, header] : cases) {
        SCOPED_TRACE(token);
        ostrum_.clear_requests();
        OstrumClient client = testing::built_client(ostrum_.base_url(), token);
        static_cast<void>(client.balance(kUid));
        ASSERT_EQ(ostrum_.request_count(), 1u);
        EXPECT_EQ(ostrum_.requests().front().header("Authorization"), header);
    }
}

// A line break in the token would end the Authorization header and start another, so such tokens
// must fail before a connection is made, and the error must not reveal them.
TEST_F(ClientHttpTest, TokenWithControlCharacterFailsWithoutSendingOrEchoing) {
    // All start with the same marker, which the check below searches for. The NUL entry gives its
    // length, 6 letters and the NUL making 7, since the bare literal would lose the NUL.
    const std::string tokens[] = {
        "s3cr3t\nX-Injected: 1",    "s3cr3t\r",   "s3cr3t\r\nX-Injected: 1", "s3cr3t\ttab",
        std::string("s3cr3t\0", 7), "s3cr3t\x7f", "s3cr3t\x1b[0m",
    };
    for (const auto& token : tokens) {
        // PrintToString escapes the control characters, so the trace stays readable in a terminal.
        SCOPED_TRACE(::testing::PrintToString(token));
        OstrumClient client = testing::built_client(ostrum_.base_url(), token);
        // Generic because the three calls return different record types. A failed ASSERT leaves
        // only the lambda, and the remaining calls are still checked.
        const auto expect_refused = [](const auto& result) {
            ASSERT_FALSE(result.has_value());
            const ApiError& error = result.error();
            EXPECT_EQ(error.kind(), ApiError::Kind::Transport);
            // All three renderings are searched, as any of them may end up in a log.
            for (const std::string& text : {error.text(), error.display(), error.debug()}) {
                EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
            }
        };
        expect_refused(client.balance(kUid));
        expect_refused(client.reserve(kUuid, kUid, "1.50", "12"));
        expect_refused(client.topup_status(kUuid));
    }
    EXPECT_EQ(ostrum_.request_count(), 0u);
    EXPECT_EQ(ostrum_.accepted_connections(), 0u);
}

// Starts a fake only to obtain an address and stops it before the client is built, so the request
// meets a port where the service no longer listens.
TEST_F(ClientHttpTest, UnreachableServiceIsTransport) {
    FakeOstrum stopped(Scheme::Http);
    const std::string base = stopped.base_url();
    stopped.stop();
    OstrumClient client = testing::built_client(base, kToken);
    expect_error(client.balance(kUid), ApiError::transport(""));
    // Needed next to the line above, whose empty pattern would also accept an error without any
    // description.
    EXPECT_FALSE(client.balance(kUid).error().text().empty());
}

// Sends the same request under different settings of SSL_CERT_FILE; it may succeed only with the
// CA file of the very service that is being called.
TEST(ClientTlsTest, ServerCertificateMustBeTrusted) {
    FakeOstrum ostrum;
    // Serves merely as the source of a valid CA file that did not sign the first fake's
    // certificate.
    FakeOstrum other;
    ostrum.add_card(kUid, "7.00");
    struct TrustCase {
        std::string name;
        std::optional<std::string> ssl_cert_file;
        bool succeeds;
    };
    // An unset and an empty variable are listed separately, because an empty value could be taken
    // for a file name or for a wish to skip the check. Both must leave the fake's certificate
    // untrusted.
    const TrustCase cases[] = {
        {"system trust store", std::nullopt, false},
        {"another private CA", other.ca_file(), false},
        {"missing CA file", "/nonexistent/plenko-ca.pem", false},
        {"empty variable means the system trust store", "", false},
        {"the fake's own CA", ostrum.ca_file(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the client, so the setting is in force while the client is built and
        // while it sends, and is gone before the next case sets its own.
        ScopedEnvVar trust("SSL_CERT_FILE", c.ssl_cert_file);
        OstrumClient client = testing::built_client(ostrum.base_url(), kToken);
        const auto result = client.balance(kUid);
        if (c.succeeds) {
            EXPECT_EQ(result, (Balance{"7.00", std::nullopt}));
        } else {
            expect_error(result, ApiError::transport(""));
            EXPECT_FALSE(result.error().text().empty());
        }
    }
    EXPECT_EQ(ostrum.request_count(), 1u);  // only the trusted client's request got through
}

}  // namespace
}  // namespace plenko
