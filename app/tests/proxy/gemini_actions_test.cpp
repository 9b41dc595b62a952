// The Gemini model actions through a running gateway against a fake model API: replies and their
// order of checks, the request the service receives, plain and streamed answers, and what happens
// when the service or Gemini CLI breaks off.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "lib/json.h"
#include "proxy/gateway_fixture.h"
#include "proxy/gemini_upstream.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::raw_request;
using test::RawConnection;
using test::UpstreamReply;

// Each test scripts the fake model service through `upstream.reply`, sends a Gemini-style request
// to the gateway with `call` (or a `RawConnection` when the stream must be cut short), and then
// compares the gateway's status, headers and body byte for byte. Tests that expect no translation
// check that `upstream.requests()` stays empty, and tests that do translate inspect the single
// chat-completions request recorded there. Fixture subclasses change the gateway settings through
// `adjust`: one points the upstream at a refused port, and one blocks large-body work on a probe
// until the test releases it.
const char* CHAT_PATH = "/api/v1/chat/completions";
const char* ASK =
    R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"temperature":0}})";

// The message is pasted in without escaping, so it only suits plain messages like those in these
// tests, and it must match the gateway's error bodies exactly because comparisons are
// whole-string.
std::string error_body(const std::string& message) {
    return R"({"error":{"message":")" + message + R"("}})";
}

// Wraps one JSON payload as a single server-sent event frame, with the blank line that ends it.
std::string event(const std::string& json) {
    return "data: " + json + "\n\n";
}

// Adds nothing, so these tests run on the fixture's default settings.
class GeminiActions : public test::GatewayFixture {};

TEST_F(GeminiActions, ChecksInOrderBeforeTheService) {
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        int status;
        std::string reply;
    };
    // The cases pin the order of checks: the colon is checked before the method, and the method
    // before the body is parsed. "m:countTokens:x" splits at the last colon, so the method is "x"
    // and it gets 404 although its body "{" is also bad. Methods match case-sensitively.
    const Case cases[] = {
        {"no colon", "/v1beta/models/gemini-pro", ASK, 400,
         error_body("invalid Gemini model action")},
        {"unknown method after the last colon, body not JSON", "/v1beta/models/m:countTokens:x",
         "{", 404, error_body("unsupported Gemini method")},
        {"method in another case", "/v1beta/models/m:GenerateContent", ASK, 404,
         error_body("unsupported Gemini method")},
        {"body not JSON", "/v1beta/models/m:generateContent", "{\"a\":", 400,
         error_body("invalid JSON: EOF while parsing a value at line 1 column 6")},
    };
    for (const auto& c : cases) {
        auto reply = call("POST", c.target, admitted(), c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.reply) << c.name;
        EXPECT_EQ(reply.header("content-type"), "application/json") << c.name;
    }
    // Nesting deeper than the JSON reader's limit is refused before anything is translated.
    auto deep = call("POST", "/v1beta/models/m:generateContent", admitted(),
                     std::string(200, '[') + std::string(200, ']'));
    EXPECT_EQ(deep.status, 400);
    EXPECT_TRUE(deep.body.starts_with(
        R"({"error":{"message":"invalid JSON: recursion limit exceeded at line 1 column )"))
        << deep.body;

    // The guard comes first of all.
    EXPECT_EQ(call("POST", "/v1beta/models/no-colon", {{"Host", "127.0.0.1:15721"}}, "{").status,
              401);
    EXPECT_EQ(call("POST", "/v1beta/models/m:generateContent",
                   {{"Host", "localhost"}, {"x-goog-api-key", "wrong"}}, ASK)
                  .status,
              401);

    // Without an API key: a bad body is still 400, a good one 401.
    credential_remove(CRED_API_KEY);
    EXPECT_EQ(call("POST", "/v1beta/models/m:generateContent", admitted(), "nope").status, 400);
    auto no_key = call("POST", "/v1beta/models/m:streamGenerateContent", admitted(), ASK);
    EXPECT_EQ(no_key.status, 401);
    EXPECT_EQ(no_key.body, error_body("no API key is available; sign in again"));
    EXPECT_EQ(upstream.requests().size(), 0u);
}

TEST_F(GeminiActions, CountTokensIsAnsweredLocally) {
    credential_remove(CRED_API_KEY);
    struct Case {
        std::string body;
        std::string reply;
    };
    // The expected counts match the length of the compact, key-sorted JSON divided by four and
    // rounded up: 15 gives 4, 16 gives 4, 17 gives 5, and "7" (one character) gives 1.
    const Case cases[] = {
        {R"({ "b" : 1 , "a" : [ 1 ] })", R"({"totalTokens":4})"}, // {"a":[1],"b":1}: 15
        {R"({"a":"12345678"})", R"({"totalTokens":4})"},          // 16
        {R"({"a":"123456789"})", R"({"totalTokens":5})"},         // 17
        {"7", R"({"totalTokens":1})"},
    };
    for (const auto& c : cases) {
        // Counting succeeds with the API key removed and no service reply scripted, which shows it
        // is computed in the gateway. The caller here authenticates with the gateway token in
        // x-goog-api-key.
        auto reply = call(
            "POST", "/v1beta/models/gemini-2.5-pro:countTokens",
            {{"Host", "localhost:15721"}, {"x-goog-api-key", test::TEST_GATEWAY_TOKEN}}, c.body);
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
    }
    EXPECT_EQ(upstream.requests().size(), 0u);
}

TEST_F(GeminiActions, GenerateContentTranslatesBothWays) {
    upstream.reply("POST", CHAT_PATH,
                   UpstreamReply::json(203, R"({"id":"c1","choices":[{"message":{"content":"Hello",
                       "tool_calls":[{"function":{"name":"f","arguments":"{\"b\":2,\"a\":1}"}}]},
                       "finish_reason":"length"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"));
    // A query asking for events makes no difference; the model id may be empty.
    auto reply =
        call("POST", "/v1beta/models/:generateContent?alt=sse",
             admitted({{"x-goog-api-key", "ignored"}, {"User-Agent", "GeminiCLI/1.0"}}), ASK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(
        reply.body,
        R"({"candidates":[{"content":{"parts":[{"text":"Hello"},{"functionCall":{"args":{"a":1,"b":2},"name":"f"}}],)"
        R"("role":"model"},"finishReason":"MAX_TOKENS"}],)"
        R"("usageMetadata":{"candidatesTokenCount":5,"promptTokenCount":10,"totalTokenCount":15}})");

    auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, CHAT_PATH);
    // generationConfig.temperature is lifted to the top level, parts become plain content, the
    // empty model id is sent as "", and stream is false for generateContent.
    EXPECT_EQ(
        sent[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"","stream":false,"temperature":0})");
    // The stored API key is sent as a bearer token, and the client's x-goog-api-key header is not
    // passed on.
    EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + test::TEST_API_KEY);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("user-agent"), PROXY_USER_AGENT);
    EXPECT_FALSE(sent[0].header("x-goog-api-key"));
}

TEST_F(GeminiActions, ServiceFailuresForBothMethods) {
    // Both methods must turn a non-2xx service status into the same status with a generic message,
    // and a connection reset before any headers into 502.
    for (const char* method : {"generateContent", "streamGenerateContent"}) {
        std::string target = std::string("/v1beta/models/m:") + method;
        upstream.reply("POST", CHAT_PATH, UpstreamReply::json(429, R"({"error":"slow down"})"));
        auto reply = call("POST", target, admitted(), ASK);
        EXPECT_EQ(reply.status, 429) << method;
        EXPECT_EQ(reply.body, error_body("upstream returned HTTP 429")) << method;

        UpstreamReply reset;
        reset.reset_before_head = true;
        upstream.reply("POST", CHAT_PATH, reset);
        reply = call("POST", target, admitted(), ASK);
        EXPECT_EQ(reply.status, 502) << method;
        EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"upstream request failed: )"))
            << reply.body;
    }
    // A 200 answer that is empty or is not JSON cannot be translated, so it becomes 502.
    for (const char* body : {"", "not json"}) {
        upstream.reply("POST", CHAT_PATH, UpstreamReply::json(200, body));
        auto reply = call("POST", "/v1beta/models/m:generateContent", admitted(), ASK);
        EXPECT_EQ(reply.status, 502);
        EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"invalid upstream JSON: )"))
            << reply.body;
    }
    // An answer past the cap is not held.
    upstream.reply(
        "POST", CHAT_PATH,
        UpstreamReply::json(200, std::string(proxy::MAX_UPSTREAM_ANSWER_BYTES + 1, ' ')));
    auto reply = call("POST", "/v1beta/models/m:generateContent", admitted(), ASK);
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body,
              error_body("invalid upstream JSON: upstream answer larger than 33554432 bytes"));
}

TEST_F(GeminiActions, StreamGenerateContentSendsFramesAsEventsArrive) {
    UpstreamReply stream;
    stream.status = 201;
    stream.headers = {{"Content-Type", "application/x-ndjson"}};
    // The second piece carries two events in one chunk, so the gateway has to split frames inside
    // a single read and not assume one event per read.
    stream.pieces = {
        event(R"({"choices":[{"delta":{"content":"Hel"}}]})"),
        event(R"({"choices":[{"delta":{"content":"lo"}}]})") +
            event(
                R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})"),
        "data: [DONE]\n\n"};
    stream.piece_delay = 10ms;
    upstream.reply("POST", CHAT_PATH, stream);
    // A model id with a colon of its own keeps it.
    auto reply = call("POST", "/v1beta/models/qwen3-coder:480b:streamGenerateContent?alt=sse",
                      admitted(), ASK);
    // The upstream's 201 status and its ndjson content type are not passed through; the client
    // always sees 200 with an event stream.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    EXPECT_TRUE(reply.complete);
    // The empty final delta yields an empty parts list, "stop" maps to STOP, and usage totals 3 +
    // 2 = 5.
    EXPECT_EQ(
        reply.body,
        event(R"({"candidates":[{"content":{"parts":[{"text":"Hel"}],"role":"model"}}]})") +
            event(R"({"candidates":[{"content":{"parts":[{"text":"lo"}],"role":"model"}}]})") +
            event(
                R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"STOP"}],)"
                R"("usageMetadata":{"candidatesTokenCount":2,"promptTokenCount":3,"totalTokenCount":5}})"));
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(
        upstream.requests()[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"qwen3-coder:480b","stream":true,"temperature":0})");
}

TEST_F(GeminiActions, UpstreamBreakMidStreamEndsWithTheErrorFrame) {
    UpstreamReply broken;
    broken.pieces = {event(R"({"choices":[{"delta":{"content":"a"}}]})")};
    broken.reset = true;
    upstream.reply("POST", CHAT_PATH, broken);
    auto reply = call("POST", "/v1beta/models/m:streamGenerateContent", admitted(), ASK);
    // By the time of the reset, 200 and the first frame have already been sent. The failure
    // therefore arrives as one more data frame that carries an error, and no usage frame follows
    // it.
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.complete);
    const std::string first =
        event(R"({"candidates":[{"content":{"parts":[{"text":"a"}],"role":"model"}}]})");
    ASSERT_TRUE(reply.body.starts_with(first)) << reply.body;
    std::string rest = reply.body.substr(first.size());
    EXPECT_TRUE(rest.starts_with(R"(data: {"error":{"message":"stream failed: )")) << rest;
    EXPECT_TRUE(rest.ends_with("\n\n"));
    EXPECT_EQ(rest.find("usageMetadata"), std::string::npos);
}

TEST_F(GeminiActions, ClientLeavingMidStreamEndsTheUpstreamRequest) {
    // One event, then silence: the frame must reach the client at once, and the client leaving
    // must close the upstream connection.
    UpstreamReply stalled;
    stalled.pieces = {event(R"({"choices":[{"delta":{"content":"first"}}]})")};
    stalled.stall = true;
    upstream.reply("POST", CHAT_PATH, stalled);

    RawConnection client(port);
    ASSERT_TRUE(client.send(
        raw_request("POST", "/v1beta/models/m:streamGenerateContent", admitted(), ASK)));
    // Getting the first text while the service is stalled proves that frames are flushed as they
    // arrive and not buffered until the end. `complete` is false because the stream has not ended.
    auto partial = client.read_until(R"("text":"first")");
    EXPECT_EQ(partial.status, 200);
    EXPECT_FALSE(partial.complete);
    client.close();
    // The count is cumulative across this test, which is why the second wait below asks for 2.
    EXPECT_TRUE(upstream.wait_for_client_disconnects(1, test::scaled(20s)));

    // The same while the service keeps sending.
    UpstreamReply flood;
    // 2000 pieces at 5 ms each is about ten seconds of sending, so closing the client has to stop
    // the upstream while data is still flowing.
    flood.pieces =
        std::vector<std::string>(2000, event(R"({"choices":[{"delta":{"content":"more"}}]})"));
    flood.piece_delay = 5ms;
    upstream.reply("POST", CHAT_PATH, flood);
    RawConnection second(port);
    ASSERT_TRUE(second.send(
        raw_request("POST", "/v1beta/models/m:streamGenerateContent", admitted(), ASK)));
    EXPECT_EQ(second.read_until("more").status, 200);
    second.close();
    EXPECT_TRUE(upstream.wait_for_client_disconnects(2, test::scaled(20s)));
}

// Work on a large body runs off the server's I/O thread, whatever the method: every other request
// is answered meanwhile. Each large body's work is held here until another request has had its
// answer.
class GeminiLargeBodies : public test::GatewayFixture {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        // Each large body's work increments `held`, wakes the test, and then blocks until
        // `released` is set. A request processed on the I/O thread would therefore stall every
        // other request.
        settings.server.off_loop_probe = [this] {
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        };
    }
    // Releasing on teardown frees any workers still blocked on the probe, so a failed assertion
    // cannot leave threads hung.
    void TearDown() override { release(); }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool wait_held(int count) {
        std::unique_lock lock(mutex);
        // Returns false if fewer than `count` probes arrive before the scaled 30-second timeout.
        return changed.wait_for(lock, test::scaled(30s), [&] { return held >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
};

TEST_F(GeminiLargeBodies, NeverHoldOtherRequests) {
    upstream.reply(
        "POST", CHAT_PATH,
        UpstreamReply::json(200, R"({"choices":[{"index":0,"message":{"content":"ok"}}]})"));
    std::string large = R"({"contents":[{"role":"user","parts":[{"text":")" +
                        std::string(2 << 20, 'x') + R"("}]}]})";
    const char* methods[] = {"countTokens", "generateContent", "streamGenerateContent"};
    std::vector<test::RawReply> replies(std::size(methods));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        callers.emplace_back([&, i] {
            replies[i] =
                call("POST", std::string("/v1beta/models/m:") + methods[i], admitted(), large);
        });
    }
    // The result is only recorded here and checked after release and join, so a timeout cannot
    // leave the caller threads blocked.
    const bool all_held = wait_held(static_cast<int>(std::size(methods)));
    // While the large bodies' work is held, a small request is answered.
    auto small = call("POST", "/v1beta/models/m:countTokens", admitted(), "{}");
    release();
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(all_held) << "some large body's work ran on the I/O thread; held " << held;
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, R"({"totalTokens":1})");
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body,
              R"({"totalTokens":)" + std::to_string(*proxy::count_gemini_tokens(large)) + "}");
    EXPECT_EQ(replies[1].status, 200) << replies[1].body;
    EXPECT_EQ(replies[2].status, 200) << replies[2].body;
}

class GeminiActionsUnreachable : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        // Every upstream request fails at connect, which the gateway reports for both methods as
        // 502 with the client-side error.
        settings.upstream_origin = refused.origin();
    }
    test::RefusedPort refused;
};

TEST_F(GeminiActionsUnreachable, Gives502WithTheClientError) {
    for (const char* method : {"generateContent", "streamGenerateContent"}) {
        auto reply = call("POST", std::string("/v1beta/models/m:") + method, admitted(), ASK);
        EXPECT_EQ(reply.status, 502) << method;
        EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"upstream request failed: )"))
            << reply.body;
    }
}

} // namespace
} // namespace kavrel
