// The gateway's access guard: its cases over a real connection, its error replies, and the token
// comparison, against the credential store of a temporary home.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "proxy/error_reply.h"
#include "proxy/gateway_fixture.h"
#include "proxy/guard.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using proxy::check_gateway_access;
using proxy::GatewayRequest;

const std::string TOKEN = "qtx_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd";

GatewayRequest request_with(std::vector<std::pair<std::string, std::string>> headers) {
    GatewayRequest request;
    request.method = "POST";
    request.path = "/v1/messages";
    request.headers = std::move(headers);
    return request;
}

// 0 = admitted; otherwise the refusal's status. The router's form of the guard decides alike.
int outcome(const GatewayRequest& request) {
    auto refusal = check_gateway_access(request);
    auto routed = request;
    auto routed_refusal = proxy::admit_gateway_request(routed);
    EXPECT_EQ(routed_refusal ? routed_refusal->status : 0, refusal ? refusal->status : 0);
    return refusal ? refusal->status : 0;
}

struct GuardCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int expected; // 0 admitted, else status
};

// The guard's cases as the headers arrive over a real connection, where the server's parser may
// change them before the guard sees them (it drops blanks around a value, for one). The route
// answers countTokens itself, so an admitted request gets 200 without the service.
class GatewayGuardOnTheWire : public test::GatewayFixture {};

TEST_F(GatewayGuardOnTheWire, DecidesFromOriginHostAndToken) {
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, TOKEN));
    const std::string bearer = "Bearer " + TOKEN;
    const std::string wrong = "Bearer qtx_wrong";
    const std::vector<GuardCase> cases = {
        {"bearer and 127.0.0.1:15721", {{"Host", "127.0.0.1:15721"}, {"Authorization", bearer}}, 0},
        {"localhost", {{"Host", "localhost"}, {"Authorization", bearer}}, 0},
        {"localhost:15721", {{"Host", "localhost:15721"}, {"Authorization", bearer}}, 0},
        {"127.0.0.1", {{"Host", "127.0.0.1"}, {"Authorization", bearer}}, 0},
        {"[::1]", {{"Host", "[::1]"}, {"Authorization", bearer}}, 0},
        {"[::1]:15721", {{"Host", "[::1]:15721"}, {"Authorization", bearer}}, 0},
        {"host in capitals", {{"Host", "LOCALHOST:15721"}, {"Authorization", bearer}}, 0},
        {"lower-case bearer", {{"Host", "localhost"}, {"Authorization", "bearer " + TOKEN}}, 0},
        {"x-goog-api-key", {{"Host", "localhost"}, {"x-goog-api-key", TOKEN}}, 0},
        {"wrong bearer, right api key",
         {{"Host", "localhost"}, {"Authorization", wrong}, {"x-goog-api-key", TOKEN}},
         0},
        {"header names in any case", {{"HOST", "localhost"}, {"AUTHORIZATION", bearer}}, 0},
        // Blanks around a value are not part of it on the wire: the parser drops them.
        {"token and a blank", {{"Host", "localhost"}, {"Authorization", bearer + " "}}, 0},
        {"host with a blank", {{"Host", " localhost"}, {"Authorization", bearer}}, 0},

        {"Origin with a right token",
         {{"Origin", "null"}, {"Host", "localhost"}, {"Authorization", bearer}},
         403},
        {"empty Origin", {{"Origin", ""}, {"Host", "localhost"}, {"Authorization", bearer}}, 403},
        {"Origin without anything else", {{"Origin", "https://example.com"}}, 403},

        {"no host", {{"Authorization", bearer}}, 401},
        {"empty host", {{"Host", ""}, {"Authorization", bearer}}, 401},
        {"other port", {{"Host", "localhost:8080"}, {"Authorization", bearer}}, 401},
        {"trailing dot", {{"Host", "127.0.0.1:15721."}, {"Authorization", bearer}}, 401},
        {"foreign host", {{"Host", "evil.example"}, {"Authorization", bearer}}, 401},
        {"non-ASCII host", {{"Host", "localhost\xc3\xa9"}, {"Authorization", bearer}}, 401},
        {"first Host counts",
         {{"Host", "evil.example"}, {"Host", "localhost"}, {"Authorization", bearer}},
         401},

        {"no token at all", {{"Host", "localhost"}}, 401},
        {"BEARER in capitals", {{"Host", "localhost"}, {"Authorization", "BEARER " + TOKEN}}, 401},
        {"two blanks", {{"Host", "localhost"}, {"Authorization", "Bearer  " + TOKEN}}, 401},
        {"bare token in Authorization", {{"Host", "localhost"}, {"Authorization", TOKEN}}, 401},
        {"token cut short",
         {{"Host", "localhost"}, {"Authorization", bearer.substr(0, bearer.size() - 1)}},
         401},
        {"wrong token", {{"Host", "localhost"}, {"Authorization", wrong}}, 401},
        {"api key with a prefix",
         {{"Host", "localhost"}, {"x-goog-api-key", "Bearer " + TOKEN}},
         401},
        {"non-ASCII Authorization, right api key",
         {{"Host", "localhost"}, {"Authorization", bearer + "\x80"}, {"x-goog-api-key", TOKEN}},
         0},
        {"non-ASCII Authorization alone",
         {{"Host", "localhost"}, {"Authorization", "Bearer \xff" + TOKEN}},
         401},
        {"first Authorization counts",
         {{"Host", "localhost"}, {"Authorization", wrong}, {"Authorization", bearer}},
         401},
    };
    for (const auto& c : cases) {
        auto reply = call("POST", "/v1beta/models/m:countTokens", c.headers, "{}");
        EXPECT_EQ(reply.status, c.expected == 0 ? 200 : c.expected) << c.name;
    }
}

TEST(GatewayGuard, RefusalsCarryTheExactErrorReply) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, TOKEN));
    auto origin = check_gateway_access(request_with({{"Origin", "null"}}));
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->status, 403);
    EXPECT_EQ(origin->body, R"({"error":{"message":"browser origins are not allowed"}})");
    EXPECT_EQ(origin->headers, (HttpHeaders{{"Content-Type", "application/json"}}));

    auto token = check_gateway_access(request_with({{"Host", "localhost"}}));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 401);
    EXPECT_EQ(token->body, R"({"error":{"message":"invalid gateway token"}})");
    EXPECT_EQ(token->headers, (HttpHeaders{{"Content-Type", "application/json"}}));
}

TEST(GatewayGuard, RefusesEverythingWithoutAStoredToken) {
    test::TempHome home;
    const auto request =
        request_with({{"Host", "localhost"}, {"Authorization", "Bearer " + TOKEN}});
    // Never made.
    EXPECT_EQ(outcome(request), 401);
    // Made, then removed by signing out.
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, TOKEN));
    EXPECT_EQ(outcome(request), 0);
    logout();
    EXPECT_EQ(outcome(request), 401);
    // An unreadable credential file counts as no token.
    test::write_file(home.app_data() / CREDENTIALS_FILE_NAME, "not json");
    EXPECT_EQ(outcome(request), 401);
}

// The router's guard hands the API key it read with the token to the handler, so that a relayed
// request looks at the credential store once; a refused request carries nothing.
TEST(GatewayGuard, AdmissionCarriesTheKeyReadWithTheToken) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, TOKEN));
    auto request = request_with({{"Host", "localhost"}, {"Authorization", "Bearer " + TOKEN}});
    ASSERT_FALSE(proxy::admit_gateway_request(request));
    ASSERT_TRUE(request.guard_credentials);
    EXPECT_EQ(request.guard_credentials->api_key, std::nullopt);

    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    ASSERT_FALSE(proxy::admit_gateway_request(request));
    ASSERT_TRUE(request.guard_credentials);
    EXPECT_EQ(request.guard_credentials->api_key, "kv-key");

    request.headers.emplace_back("Origin", "null");
    ASSERT_TRUE(proxy::admit_gateway_request(request));
    EXPECT_FALSE(request.guard_credentials);
}

TEST(GatewayGuard, StoredEmptyTokenAdmitsNoOne) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, ""));
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Host", "localhost"}, {"Authorization", "Bearer "}},
             {{"Host", "localhost"}, {"Authorization", "bearer "}},
             {{"Host", "localhost"}, {"x-goog-api-key", ""}},
             {{"Host", "localhost"}},
         }) {
        EXPECT_EQ(outcome(request_with(headers)), 401);
    }
}

TEST(GatewayGuard, TokenComparison) {
    EXPECT_TRUE(proxy::tokens_equal("abc", "abc"));
    EXPECT_TRUE(proxy::tokens_equal("", ""));
    EXPECT_FALSE(proxy::tokens_equal("abc", "abd"));
    EXPECT_FALSE(proxy::tokens_equal("xbc", "abc"));
    EXPECT_FALSE(proxy::tokens_equal("abc", "abcd"));
    EXPECT_FALSE(proxy::tokens_equal(std::string("a\0c", 3), "abc"));
}

TEST(GatewayGuard, ErrorReplyEscapesTheMessage) {
    auto reply = proxy::gateway_error_response(502, "upstream request failed: \"x\"\n");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, R"({"error":{"message":"upstream request failed: \"x\"\n"}})");
}

} // namespace
} // namespace kavrel
