// The fake service itself: scripting, the request log, and the built-in sign-in and studio flows
// that other tests rely on.
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include "lib/json.h"
#include "net/http.h"
#include "platform/platform.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::FakeService;

// Builds a request aimed at the fake's own loopback origin. The total limit is passed through
// test::scaled like the other time limits here, so a fake that never answers ends the request
// instead of hanging the test.
HttpRequest request_to(const FakeService& fake, std::string method, std::string path,
                       std::optional<std::string> body = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = fake.origin() + path;
    request.body = std::move(body);
    request.total_timeout = test::scaled(10s);
    return request;
}

// Adds the bearer header that the built-in authenticated routes look for. The default token is the
// same text the built-in exchange hands out as its token, so these requests pass as a signed-in
// device.
HttpRequest authorised(HttpRequest request, const std::string& token = "device-token-1") {
    request.headers.emplace_back("Authorization", "Bearer " + token);
    return request;
}

// The three requests cover three cases: a known route that refuses the key (401), an unknown path
// (404), and a known path asked with a method it does not serve (405). Each one still lands in the
// log, in the order it arrived.
TEST(FakeService, LogsEveryRequestAndRoutesByMethodAndPath) {
    FakeService fake;
    // The query stays in the logged target but is split off the path, so target, path and
    // query_param can each be checked separately below.
    auto post = request_to(fake, "POST", "/api/key-query?x=1", R"({"key":"nope","offset":0})");
    post.headers.emplace_back("Content-Type", "application/json");
    auto answer = http_perform(post);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->head.status, 401);

    auto missing = http_perform(request_to(fake, "GET", "/nowhere"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->head.status, 404);
    auto wrong_method = http_perform(request_to(fake, "DELETE", "/api/desktop/catalog"));
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->head.status, 405);

    auto log = fake.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/key-query?x=1");
    EXPECT_EQ(log[0].path, "/api/key-query");
    EXPECT_EQ(log[0].query_param("x"), "1");
    EXPECT_EQ(log[0].body, R"({"key":"nope","offset":0})");
    // The header was sent as Content-Type and is looked up here in lower case, so the log's header
    // lookup ignores the case of the name.
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    EXPECT_EQ(log[1].path, "/nowhere");
    EXPECT_EQ(log[2].method, "DELETE");
    // requests_to filters the log by path alone, so the single GET to /nowhere is counted once.
    EXPECT_EQ(fake.requests_to("/nowhere").size(), 1u);
}

TEST(FakeService, ScriptedRoutesOverrideBuiltInOnesAndAnswerInTurn) {
    FakeService fake;
    // Two scripted answers for one route are given in turn: the first call gets the 500 and the
    // second the 502. Once the list runs out, the last answer keeps being given, as the third call
    // shows.
    fake.reply_sequence("GET", "/api/desktop/account",
                        {FakeReply::json(500, R"({"error":"down"})"),
                         FakeReply::text(502, "<html>bad gateway</html>")});
    auto first = http_perform(authorised(request_to(fake, "GET", "/api/desktop/account")));
    auto second = http_perform(authorised(request_to(fake, "GET", "/api/desktop/account")));
    auto third = http_perform(authorised(request_to(fake, "GET", "/api/desktop/account")));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->head.status, 500);
    EXPECT_EQ(first->body, R"({"error":"down"})");
    EXPECT_EQ(second->head.status, 502);
    // The text reply comes back labelled text/html here, unlike the JSON reply before it.
    EXPECT_EQ(second->head.header("Content-Type"), "text/html");
    EXPECT_EQ(third->head.status, 502);

    // clear_routes drops only the scripted answers. The built-in account route then answers again
    // with the default account's balance and email.
    fake.clear_routes();
    auto builtin = http_perform(authorised(request_to(fake, "GET", "/api/desktop/account")));
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->head.status, 200);
    EXPECT_EQ(builtin->body, R"({"balanceUsd":42.5,"currency":"USD","email":"user@example.com"})");
}

// The account's answer delay holds back the built-in routes, like a distant service; a scripted
// route keeps its own timing.
TEST(FakeService, AnAnswerDelaySlowsTheBuiltInRoutes) {
    FakeService fake;
    // The account is held by value, so changing the copy does nothing until it is written back
    // with set_account.
    test::FakeAccount account = fake.account();
    account.answer_delay = test::scaled(300ms);
    fake.set_account(account);
    // Scripting the catalog takes it out of the built-in routes, so it escapes the account delay
    // and serves as the fast counterpart to the delayed account route.
    fake.reply("GET", "/api/desktop/catalog", FakeReply::json(200, "[]"));
    // Times one authorised GET from send to full answer and checks it came back 200, so a failed
    // request cannot pass as a fast one.
    auto timed = [&](const std::string& path) {
        auto start = std::chrono::steady_clock::now();
        auto answer = http_perform(authorised(request_to(fake, "GET", path)));
        EXPECT_TRUE(answer && answer->head.status == 200) << path;
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(timed("/api/desktop/account"), account.answer_delay);
    EXPECT_LT(timed("/api/desktop/catalog"), account.answer_delay);
}

TEST(FakeService, StallsResetsRedirectsAndStreams) {
    FakeService fake;
    FakeService other;

    // The body {"models":[]} is cut after three bytes, which leaves {"m. The 300 ms total limit
    // then ends the read: the head and partial body are still returned, and body_error records
    // that the body did not finish.
    FakeReply stall = FakeReply::json(200, R"({"models":[]})");
    stall.stall_after_head = true;
    stall.stall_after_bytes = 3;
    fake.reply("GET", "/stall", stall);
    auto stalled_request = request_to(fake, "GET", "/stall");
    stalled_request.total_timeout = test::scaled(300ms);
    auto stalled = http_perform(stalled_request);
    ASSERT_TRUE(stalled) << stalled.error();
    EXPECT_EQ(stalled->head.status, 200);
    EXPECT_EQ(stalled->body, R"({"m)");
    EXPECT_TRUE(stalled->body_error.has_value());

    FakeReply reset;
    // A reset gives no response at all, so http_perform fails instead of returning a status.
    reset.reset = true;
    fake.reply("GET", "/reset", reset);
    EXPECT_FALSE(http_perform(request_to(fake, "GET", "/reset")));

    FakeReply redirect;
    // The redirect crosses to a second fake on another port. Both origins are plain http, so
    // allow_http_redirects must be on for the redirect to be followed. The landing request shows
    // up only in the second fake's log.
    redirect.redirect_to = other.origin() + "/landing";
    fake.reply("GET", "/moved", redirect);
    other.reply("GET", "/landing", FakeReply::json(200, "[1]"));
    auto follow = request_to(fake, "GET", "/moved");
    follow.max_redirects = 10;
    follow.allow_http_redirects = true;
    auto followed = http_perform(follow);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->body, "[1]");
    EXPECT_EQ(other.requests_to("/landing").size(), 1u);

    FakeReply streamed;
    // The two chunks go out 5 ms apart as one streamed answer. on_data may see the bytes cut at
    // other boundaries than the chunks, so the check joins every piece before comparing.
    streamed.chunks = {"data: one\n\n", "data: two\n\n"};
    streamed.chunk_delay = 5ms;
    streamed.headers.emplace_back("Content-Type", "text/event-stream");
    fake.reply("POST", "/api/v1/messages", streamed);
    std::vector<std::string> pieces;
    HttpStreamHandlers handlers;
    handlers.on_data = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    };
    auto end = http_stream(request_to(fake, "POST", "/api/v1/messages", "{}"), handlers);
    ASSERT_TRUE(end) << end.error();
    EXPECT_FALSE(end->error.has_value());
    std::string joined;
    for (const auto& p : pieces) {
        joined += p;
    }
    EXPECT_EQ(joined, "data: one\n\ndata: two\n\n");
}

TEST(FakeService, SignInPageApprovesAtOnceAndExchangeChecksTheVerifier) {
    FakeService fake;
    std::string verifier = "verifier-0123456789-0123456789-0123456789";
    // The challenge is the base64url text of the verifier's SHA-256 digest. The fake compares it
    // with the verifier sent at the exchange.
    std::string challenge = platform::base64url_encode(platform::sha256(verifier));
    std::string redirect_uri = "http://127.0.0.1:45678/callback";
    // The state goes out already percent-encoded as st%2Bate, and the Location header echoes it
    // back unchanged, still encoded.
    auto authorize =
        http_perform(request_to(fake, "GET",
                                "/desktop/authorize?redirect_uri=" + percent_encode(redirect_uri) +
                                    "&state=st%2Bate&code_challenge=" + challenge +
                                    "&client_id=kavrel-desktop&device_name=My+PC"));
    ASSERT_TRUE(authorize) << authorize.error();
    ASSERT_EQ(authorize->head.status, 302);
    auto location = authorize->head.header("Location");
    ASSERT_TRUE(location);
    ASSERT_TRUE(location->starts_with(redirect_uri + "?code=")) << *location;
    EXPECT_TRUE(location->ends_with("&state=st%2Bate")) << *location;
    std::string code = location->substr(redirect_uri.size() + 6);
    code = code.substr(0, code.find('&'));

    // Sends the exchange body as compact JSON. On a transport failure it returns an empty
    // response, so the status checks below fail instead of reading a missing value.
    auto exchange = [&](const std::string& code_value, const std::string& verifier_value) {
        Json body = {{"clientId", "kavrel-desktop"},
                     {"code", code_value},
                     {"codeVerifier", verifier_value},
                     {"deviceName", "My PC"},
                     {"redirectUri", redirect_uri}};
        auto answer =
            http_perform(request_to(fake, "POST", "/api/desktop/exchange", dump_compact(body)));
        EXPECT_TRUE(answer);
        return answer ? *answer : HttpResponse{};
    };
    // A wrong verifier gets a 400 with the fake's own error text.
    auto wrong = exchange(code, "another-verifier");
    EXPECT_EQ(wrong.head.status, 400);
    EXPECT_EQ(wrong.body, R"({"error":"code verifier does not match"})");
    // The failed attempt used the code up, as a real authorization server does.
    EXPECT_EQ(exchange(code, verifier).head.status, 400);

    // A second authorize, this time without device_name, issues a fresh code, which the right
    // verifier then exchanges for the built-in token and email.
    auto again = http_perform(
        request_to(fake, "GET",
                   "/desktop/authorize?redirect_uri=" + percent_encode(redirect_uri) +
                       "&state=s&code_challenge=" + challenge + "&client_id=kavrel-desktop"));
    ASSERT_TRUE(again);
    std::string second = again->head.header("Location")->substr(redirect_uri.size() + 6);
    second = second.substr(0, second.find('&'));
    auto ok = exchange(second, verifier);
    EXPECT_EQ(ok.head.status, 200);
    EXPECT_EQ(ok.body, R"({"token":"device-token-1","user":{"email":"user@example.com"}})");
}

TEST(FakeService, StudioTasksRunThroughScriptedProgress) {
    FakeService fake;
    auto account = fake.account();
    // With the count at 1, the submission and the first poll both report running, and the second
    // poll reports succeeded.
    account.studio_polls_to_finish = 1;
    fake.set_account(account);
    auto submitted = http_perform(authorised(
        request_to(fake, "POST", "/api/desktop/studio/tasks", R"({"kind":"image","prompt":"x"})")));
    ASSERT_TRUE(submitted);
    auto task = parse_json(submitted->body);
    ASSERT_TRUE(task);
    // The id from the submit answer drives the poll path, the expected file URL and the list
    // check.
    std::string id = (*task)["task"]["id"];
    EXPECT_EQ((*task)["task"]["status"], "running");

    auto poll = [&] {
        auto answer =
            http_perform(authorised(request_to(fake, "GET", "/api/desktop/studio/tasks/" + id)));
        EXPECT_TRUE(answer);
        return parse_json(answer->body).value_or(Json());
    };
    EXPECT_EQ(poll()["task"]["status"], "running");
    auto done = poll();
    EXPECT_EQ(done["task"]["status"], "succeeded");
    // The finished task's first URL is built from its own id, so a test can predict it.
    EXPECT_EQ(done["task"]["urls"][0], "https://files.kavrelon.example/files/" + id + ".png");

    // The submitted task appears first in the task list.
    auto list = http_perform(authorised(request_to(fake, "GET", "/api/desktop/studio/tasks")));
    ASSERT_TRUE(list);
    EXPECT_EQ(parse_json(list->body).value()["tasks"][0]["id"], id);
    auto unknown =
        http_perform(authorised(request_to(fake, "GET", "/api/desktop/studio/tasks/no-such-task")));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->head.status, 404);
}

} // namespace
} // namespace kavrel
