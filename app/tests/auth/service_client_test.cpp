// The service client against the fake service: the generic request with its error rule, the
// time limits, redirects and the Authorization header, and the sign-in code exchange.
#include "auth/service_client.h"

#include <gtest/gtest.h>

#include "auth/service_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

using ServiceRequestTest = ServiceTest;

TEST_F(ServiceRequestTest, WithoutDeviceTokenNothingIsSent) {
    // Without a stored device token, the request fails before any connection is opened.
    // connection_count staying at 0 proves that.
    auto result = service_request("GET", "/api/desktop/studio/models", std::nullopt, m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "not signed in; please sign in again");
    EXPECT_EQ(m_fake.connection_count(), 0u);
}

TEST_F(ServiceRequestTest, SendsBearerUserAgentAndCompactSortedBody) {
    store_all();
    m_fake.reply("POST", "/api/x", FakeReply::json(201, R"({"ok":true})"));
    // The body is sent compact with keys sorted at every level: zeta and alpha become alpha then
    // zeta, and the nested b and a become a then b.
    Json body = {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", "x y"}}}};
    auto result = service_request("POST", "/api/x", body, m_settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json({{"ok", true}}));
    ASSERT_EQ(m_fake.requests().size(), 1u);
    auto request = m_fake.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/x");
    EXPECT_EQ(request.body, R"({"alpha":{"a":"x y","b":2},"zeta":1})");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Kavrel-Desktop/0.2.6");
    EXPECT_EQ(request.header("Accept"), "*/*");
    // The client asks for no compressed encoding; the fake sees no Accept-Encoding header.
    EXPECT_FALSE(request.header("Accept-Encoding").has_value());

    // A GET without a body sends neither a body nor a Content-Type header. It is still logged with
    // the path and query split apart, even though the POST-only route makes it fail.
    auto get = service_request("GET", "/api/x?y=1", std::nullopt, m_settings);
    ASSERT_FALSE(get); // the scripted route is POST only
    auto logged = m_fake.requests().back();
    EXPECT_EQ(logged.path, "/api/x");
    EXPECT_EQ(logged.query, "y=1");
    EXPECT_EQ(logged.body, "");
    EXPECT_FALSE(logged.header("Content-Type").has_value());
}

TEST_F(ServiceRequestTest, AnswersAndTheirTexts) {
    store_all();
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string expected; // the value written compactly, or the error text
    };
    // The table shows the rules. A 2xx answer must parse whole as one JSON value, and even an
    // error field is then just data. A non-2xx answer whose error is a string gives that string as
    // is, even when empty. Otherwise the text is "HTTP " and the status, followed by ": " and the
    // first non-blank string among error.message and the top-level message, if there is one.
    const std::vector<Case> cases = {
        {200, "null", true, "null"},
        {200, " [] \n", true, "[]"},
        {200, R"({"error":"ignored"})", true, R"({"error":"ignored"})"},
        {204, "", false, "invalid response: EOF while parsing a value at line 1 column 1"},
        {200, R"({} {})", false, "invalid response: trailing characters at line 1 column 4"},
        {200, "<html></html>", false, "invalid response: expected value at line 1 column 1"},
        {404, R"({"error":"task not found"})", false, "task not found"},
        {400, R"({"error":""})", false, ""},
        // The service's words instead of its JSON, after the status.
        {402, R"({"error":{"code":"insufficient_balance","message":"Balance too low"}})", false,
         "HTTP 402: Balance too low"},
        {405, R"({"message":"x"})", false, "HTTP 405: x"},
        {404, R"({"error":{"message":" "},"message":"outer"})", false, "HTTP 404: outer"},
        {404, R"({"error":{"code":"gone"}})", false, "HTTP 404"},
        {404, R"({"error":{"message":""}})", false, "HTTP 404"},
        {404, R"({"error":{"message":7}})", false, "HTTP 404"},
        {404, R"({"error":null,"message":"x"})", false, "HTTP 404: x"},
        {500, "[1]", false, "HTTP 500"},
        {502, "<html><body>Bad gateway</body></html>", false, "HTTP 502"},
        {401, R"({"error":"token revoked"})", false, "token revoked"},
        {403, "forbidden", false, "HTTP 403"},
    };
    // Each round replaces the scripted route with the next case's answer.
    for (const auto& c : cases) {
        m_fake.reply("GET", "/api/case", FakeReply::json(c.status, c.body));
        auto result = service_request("GET", "/api/case", std::nullopt, m_settings);
        if (c.ok) {
            ASSERT_TRUE(result) << c.status << " " << c.body << ": " << result.error();
            EXPECT_EQ(dump_compact(*result), c.expected);
        } else {
            ASSERT_FALSE(result) << c.status << " " << c.body;
            EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
        }
    }
    // No answer removes a credential, 401 and 403 included.
    EXPECT_EQ(stored(), ALL);
}

TEST_F(ServiceRequestTest, TransportFailuresAndTimeLimits) {
    store_all();
    auto unreachable = m_settings;
    // The unreachable origin fails at connect time. The error keeps the request-failed prefix and
    // stays on one line.
    unreachable.origin = unreachable_origin();
    auto refused = service_request("GET", "/api/x", std::nullopt, unreachable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("request failed: ")) << refused.error();
    EXPECT_EQ(refused.error().find('\n'), std::string::npos);

    auto short_limit = m_settings;
    // The 300 ms limit applies both to the stalled body and to the slow head below.
    short_limit.timeout = test::scaled(300ms);
    // The head arrives, the body does not: the unread body counts as empty.
    FakeReply stall = FakeReply::json(200, R"({"value":1})");
    stall.stall_after_head = true;
    // Four bytes of the body arrive before the stall. Because the unread body counts as empty, the
    // error is a parse failure of an empty text rather than a transport failure.
    stall.stall_after_bytes = 4;
    m_fake.reply("GET", "/api/stall", stall);
    auto stalled = service_request("GET", "/api/stall", std::nullopt, short_limit);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "invalid response: EOF while parsing a value at line 1 column 1");

    // No head within the limit.
    FakeReply slow = FakeReply::json(200, "{}");
    // The 5 s delay before the head, scaled like the limit, outlasts the 300 ms limit, so this
    // case is a transport failure.
    slow.delay = test::scaled(5s);
    m_fake.reply("GET", "/api/slow", slow);
    auto timed_out = service_request("GET", "/api/slow", std::nullopt, short_limit);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().starts_with("request failed: ")) << timed_out.error();

    FakeReply reset;
    reset.reset = true;
    m_fake.reply("GET", "/api/reset", reset);
    auto cut = service_request("GET", "/api/reset", std::nullopt, m_settings);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("request failed: ")) << cut.error();

    // A token that cannot travel in a header is a request that cannot be built.
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "bad\r\ntoken"));
    // The error text is fixed and names only the header problem; the token's text does not appear
    // in it.
    auto bad_header = service_request("GET", "/api/x", std::nullopt, m_settings);
    ASSERT_FALSE(bad_header);
    EXPECT_EQ(bad_header.error(), "request failed: invalid header");
}

TEST_F(ServiceRequestTest, RedirectsKeepAuthorizationOnlyOnTheSameHostAndPort) {
    store_all();
    test::FakeService elsewhere;
    elsewhere.reply("GET", "/landing", FakeReply::json(200, R"({"there":true})"));
    FakeReply away;
    // A 307 to another port counts as another host. The redirect is followed and its answer
    // returned, but the Authorization header is left off, as the second fake's log shows.
    away.status = 307;
    away.redirect_to = elsewhere.origin() + "/landing";
    m_fake.reply("GET", "/api/away", away);
    auto crossed = service_request("GET", "/api/away", std::nullopt, m_settings);
    ASSERT_TRUE(crossed) << crossed.error();
    EXPECT_EQ(*crossed, Json({{"there", true}}));
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].header("Authorization").has_value());

    FakeReply home;
    // A relative target stays on the same host and port, so the bearer header goes along with the
    // followed request.
    home.redirect_to = "/api/home";
    m_fake.reply("GET", "/api/moved", home);
    m_fake.reply("GET", "/api/home", FakeReply::json(200, "1"));
    auto same = service_request("GET", "/api/moved", std::nullopt, m_settings);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(m_fake.requests_to("/api/home").at(0).header("Authorization"),
              "Bearer device-token-1");

    // More than ten redirects in a row.
    FakeReply loop;
    // The route redirects to itself. The first request plus ten followed redirects make 11 logged
    // requests, and then the client gives up with a transport failure.
    loop.redirect_to = "/api/loop";
    m_fake.reply("GET", "/api/loop", loop);
    auto looping = service_request("GET", "/api/loop", std::nullopt, m_settings);
    ASSERT_FALSE(looping);
    EXPECT_TRUE(looping.error().starts_with("request failed: ")) << looping.error();
    EXPECT_EQ(m_fake.requests_to("/api/loop").size(), 11u);

    // A redirect whose target cannot be reached is a failed request, not the redirect's answer.
    FakeReply dead_end;
    // The redirect's target refuses the connection, so the whole request fails instead of
    // returning the redirect itself.
    dead_end.redirect_to = unreachable_origin() + "/gone";
    m_fake.reply("GET", "/api/dead-end", dead_end);
    auto unreachable = service_request("GET", "/api/dead-end", std::nullopt, m_settings);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("request failed: ")) << unreachable.error();

    // From an https service, a redirect to plain http is refused.
    auto client = http_client(m_settings);
    ASSERT_TRUE(client);
    // This builds the request the way service_request would. With allow_http_redirects off, the
    // 307 to the other http origin is not followed, so elsewhere still has only its earlier
    // request.
    auto request = client->request("GET", "/api/away");
    request.allow_http_redirects = false;
    auto refused = http_perform(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(elsewhere.requests().size(), 1u);
}

TEST(HttpClient, SettingsAndSetUpFailures) {
    // The defaults are a 30 s total limit, ten redirects, no redirects to plain http, and no
    // separate connect limit. The client with no settings points at SERVICE_ORIGIN.
    auto https = http_client(ServiceSettings{"https://kavrelon.example"});
    ASSERT_TRUE(https);
    auto request = https->request("GET", "/api/desktop/catalog");
    EXPECT_EQ(request.url, "https://kavrelon.example/api/desktop/catalog");
    EXPECT_EQ(request.user_agent, "Kavrel-Desktop/0.2.6");
    EXPECT_EQ(request.total_timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(request.max_redirects, 10);
    EXPECT_FALSE(request.allow_http_redirects);
    EXPECT_FALSE(request.connect_timeout.has_value());
    EXPECT_TRUE(http_client()->request("GET", "/").url.starts_with(SERVICE_ORIGIN));

    // A scheme other than http or https, and a CA file path that does not exist, both fail when
    // the client is made, not when a request is sent.
    auto bad_origin = http_client(ServiceSettings{"ftp://kavrelon.example"});
    ASSERT_FALSE(bad_origin);
    EXPECT_TRUE(bad_origin.error().starts_with("http client failed: ")) << bad_origin.error();
    auto no_ca =
        http_client(ServiceSettings{"https://x", std::chrono::seconds(30), "/nonexistent/ca.pem"});
    ASSERT_FALSE(no_ca);
    EXPECT_TRUE(no_ca.error().starts_with("http client failed: ")) << no_ca.error();
}

using ExchangeTest = ServiceTest;

TEST_F(ExchangeTest, SendsTheBodyWithoutAuthorizationAndDecodesTheAnswer) {
    // A device token is stored, yet the exchange goes out without Authorization. Its body keys are
    // sorted and written compactly.
    store_all();
    m_fake.reply("POST", "/api/desktop/exchange",
                 FakeReply::json(200, R"({"token":"new-token","user":{"email":"e@x"}})"));
    auto answer =
        exchange_code("c0de", "verifier", "http://127.0.0.1:5/callback", "My PC", m_settings);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->token, "new-token");
    EXPECT_EQ(answer->user.email, "e@x");
    auto request = m_fake.requests().at(0);
    EXPECT_EQ(request.body, R"({"clientId":"kavrel-desktop","code":"c0de","codeVerifier":)"
                            R"("verifier","deviceName":"My PC","redirectUri":)"
                            R"("http://127.0.0.1:5/callback"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST_F(ExchangeTest, FailureTexts) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // A string error is shown as is after the prefix. Otherwise the text is the status with its
    // reason phrase, followed by a non-blank message when one is present. A 2xx answer that is
    // missing the user field, or is empty, fails to decode.
    const std::vector<Case> cases = {
        {400, R"({"error":"invalid_grant"})", "authorization failed: invalid_grant"},
        {500, "<html>oops</html>", "authorization failed: HTTP 500 Internal Server Error"},
        {404, R"({"error":null})", "authorization failed: HTTP 404 Not Found"},
        {400, R"({"error":{"code":"expired","message":"code expired"}})",
         "authorization failed: HTTP 400 Bad Request: code expired"},
        {200, R"({"token":"t"})",
         "invalid exchange response: missing field `user` at line 1 column 13"},
        {200, "", "invalid exchange response: EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        m_fake.reply("POST", "/api/desktop/exchange", FakeReply::json(c.status, c.body));
        auto answer = exchange_code("c", "v", "http://127.0.0.1:5/callback", "PC", m_settings);
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error(), c.error);
    }
    auto unreachable = m_settings;
    unreachable.origin = unreachable_origin();
    // A transport failure at the exchange gets its own prefix, distinct from the
    // authorization-failed texts.
    auto refused = exchange_code("c", "v", "r", "PC", unreachable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("exchange request failed: ")) << refused.error();
}

} // namespace
} // namespace kavrel
