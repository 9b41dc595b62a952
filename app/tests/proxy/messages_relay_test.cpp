// The Anthropic Messages relay against a fake model API: what goes out, what comes back, and what
// happens when the service or the agent breaks off.
#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "proxy/gateway_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::raw_request;
using test::RawConnection;
using test::UpstreamReply;

const char* MESSAGES = "/api/v1/messages";

class MessagesRelay : public test::GatewayFixture {};

TEST_F(MessagesRelay, SendsTheBodyUnchangedWithOnlyTheChosenHeaders) {
    UpstreamReply answer;
    answer.headers = {
        {"Content-Type", "application/json"}, {"X-Upstream", "1"}, {"Set-Cookie", "a=b"}};
    answer.pieces = {R"({"id":"msg_1","content":[]})"};
    answer.chunked = false;
    upstream.reply("POST", MESSAGES, answer);

    // Not JSON, with bytes of every kind: the relay never looks inside.
    std::string body = "not json \x01\x7f\xff\xfe";
    body.push_back('\0');
    body += "end";
    const char* routes[] = {"/v1/messages?beta=true", "/claude-desktop/v1/messages",
                            "/claude-desktop"};
    for (const char* route : routes) {
        auto reply = call("POST", route,
                          admitted({{"anthropic-version", "2023-06-01"},
                                    {"anthropic-beta", "tools-2024-04-04"},
                                    {"x-goog-api-key", "qtx_other"},
                                    {"Accept", "text/plain"},
                                    {"User-Agent", "claude-desktop/1.0"},
                                    {"Content-Type", "text/plain"},
                                    {"X-Custom", "stays"}}),
                          body);
        EXPECT_EQ(reply.status, 200) << route;
        EXPECT_EQ(reply.body, R"({"id":"msg_1","content":[]})") << route;
        EXPECT_EQ(reply.header("content-type"), "application/json") << route;
        EXPECT_FALSE(reply.header("x-upstream")) << route;
        EXPECT_FALSE(reply.header("set-cookie")) << route;
        EXPECT_TRUE(reply.complete) << route;
    }
    auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/v1/messages");
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + test::TEST_API_KEY);
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(request.header("anthropic-beta"), "tools-2024-04-04");
        EXPECT_EQ(request.header("user-agent"), "Kavrel-Desktop-Proxy/0.2.6");
        EXPECT_NE(request.header("accept"), "text/plain");
        EXPECT_FALSE(request.header("x-goog-api-key"));
        EXPECT_FALSE(request.header("x-custom"));
        EXPECT_FALSE(request.header("accept-encoding"));
    }
}

TEST_F(MessagesRelay, RequestsShareOneKeptAliveConnection) {
    // Whole and streamed answers in turn: each leaves the connection ready for the next request.
    std::atomic<int> served{0};
    upstream.route("POST", MESSAGES, [&](const test::UpstreamRequest&) {
        if (served++ % 2 == 0) {
            return UpstreamReply::json(200, "{}");
        }
        UpstreamReply streamed;
        streamed.pieces = {"event: a\n\n", "event: b\n\n"};
        return streamed;
    });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(call("POST", "/v1/messages", admitted(), "{}").status, 200);
    }
    EXPECT_EQ(upstream.requests().size(), 4u);
    EXPECT_EQ(upstream.connection_count(), 1u);
}

// Requests a client sends without waiting for the answers before them (pipelined) are answered
// in turn, whether they come together, while an earlier one is being answered, or in parts.
TEST_F(MessagesRelay, PipelinedRequestsAreAnsweredInTurn) {
    upstream.route("POST", MESSAGES, [](const test::UpstreamRequest& request) {
        UpstreamReply answer;
        answer.pieces = {"event: " + request.body + "\n\n", "event: end\n\n"};
        answer.piece_delay = 100ms;
        return answer;
    });
    auto request = [&](const char* name) {
        return raw_request("POST", "/v1/messages", admitted(), name);
    };
    auto answered = [](const test::RawReply& reply, const char* name) {
        EXPECT_EQ(reply.status, 200) << name;
        EXPECT_EQ(reply.body, std::string("event: ") + name + "\n\nevent: end\n\n") << name;
    };
    RawConnection agent(port, test::scaled(10s));
    ASSERT_TRUE(agent.send(request("one") + request("two")));
    ASSERT_TRUE(upstream.wait_for_requests(1, test::scaled(10s)));
    const auto four = request("four");
    ASSERT_TRUE(agent.send(request("three") + four.substr(0, 10)));
    for (const char* name : {"one", "two", "three"}) {
        answered(agent.read_reply(), name);
    }
    ASSERT_TRUE(agent.send(four.substr(10)));
    answered(agent.read_reply(), "four");
    EXPECT_EQ(upstream.requests().size(), 4u);
}

// A header one request sends and the next does not never goes out with the next.
TEST_F(MessagesRelay, EachRequestCarriesOnlyItsOwnHeaders) {
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    const std::vector<std::pair<std::string, std::string>> versions[] = {
        {{"anthropic-version", "2023-06-01"}, {"anthropic-beta", "tools"}},
        {{"anthropic-version", "2023-06-01"}},
        {},
        {{"anthropic-beta", "other"}},
    };
    for (const auto& extra : versions) {
        EXPECT_EQ(call("POST", "/v1/messages", admitted(extra), "{}").status, 200);
    }
    auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), std::size(versions));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        for (const char* name : {"anthropic-version", "anthropic-beta"}) {
            std::optional<std::string> given;
            for (const auto& [key, value] : versions[i]) {
                if (key == name) {
                    given = value;
                }
            }
            EXPECT_EQ(sent[i].header(name), given) << i << " " << name;
        }
    }
}

TEST_F(MessagesRelay, LeavesOutMissingOrNonTextVersionHeaders) {
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    auto reply =
        call("POST", "/v1/messages", admitted({{"anthropic-beta", "tools\x80-2024"}}), "{}");
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_FALSE(upstream.requests()[0].header("anthropic-version"));
    EXPECT_FALSE(upstream.requests()[0].header("anthropic-beta"));
}

TEST_F(MessagesRelay, RelaysABodyOfExactlyTheLimit) {
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    std::string body(proxy::GATEWAY_BODY_LIMIT, 'x');
    body.front() = '{';
    body.back() = '}';
    auto reply = call("POST", "/v1/messages", admitted(), body);
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_TRUE(upstream.requests()[0].body == body);
}

TEST_F(MessagesRelay, StreamsEachPieceAsItArrives) {
    UpstreamReply stream;
    stream.pieces = {"event: message_start\ndata: {}\n\n", "event: ping\n\n",
                     "event: message_stop\n\n"};
    stream.piece_delay = 20ms;
    upstream.reply("POST", MESSAGES, stream);
    auto reply = call("POST", "/v1/messages", admitted(), R"({"stream":true})");
    EXPECT_EQ(reply.status, 200);
    // No Content-Type from the service: the reply says event stream.
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    EXPECT_TRUE(reply.chunked);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.body, stream.pieces[0] + stream.pieces[1] + stream.pieces[2]);
}

TEST_F(MessagesRelay, AgentLeavingMidStreamEndsTheUpstreamRequest) {
    // The service sends one event and then nothing: the agent must see that event at once (no
    // buffering) and, when it goes away, the upstream connection must be closed too.
    UpstreamReply stalled;
    stalled.headers = {{"Content-Type", "text/event-stream"}};
    stalled.pieces = {"event: message_start\n\n"};
    stalled.stall = true;
    upstream.reply("POST", MESSAGES, stalled);

    RawConnection agent(port);
    ASSERT_TRUE(agent.send(raw_request("POST", "/v1/messages", admitted(), "{}")));
    auto partial = agent.read_until("message_start");
    EXPECT_EQ(partial.status, 200);
    EXPECT_EQ(partial.body, "event: message_start\n\n");
    EXPECT_FALSE(partial.complete);
    agent.close();
    EXPECT_TRUE(upstream.wait_for_client_disconnects(1, test::scaled(20s)));
}

// The server's I/O thread ending (an error escaping a handler) closes the agents' connections; the
// streams it was relaying (here one of each relay) must end upstream too, or the service goes on
// serving nobody.
TEST_F(MessagesRelay, ServerStoppingEndsTheStreamsItRelays) {
    UpstreamReply stalled;
    stalled.headers = {{"Content-Type", "text/event-stream"}};
    stalled.pieces = {"data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}]}\n\n"};
    stalled.stall = true;
    upstream.reply("POST", MESSAGES, stalled);
    upstream.reply("POST", "/api/v1/chat/completions", stalled);

    RawConnection claude(port);
    ASSERT_TRUE(claude.send(raw_request("POST", "/v1/messages", admitted(), "{}")));
    ASSERT_EQ(claude.read_until("first").status, 200);
    RawConnection gemini(port);
    ASSERT_TRUE(
        gemini.send(raw_request("POST", "/v1beta/models/m:streamGenerateContent", admitted(),
                                R"({"contents":[{"parts":[{"text":"hi"}]}]})")));
    ASSERT_EQ(gemini.read_until("first").status, 200);
    ASSERT_EQ(upstream.client_disconnects(), 0u);

    const proxy::GatewayServer* server = cell->server;
    testing::internal::CaptureStderr();
    server->post([] { throw std::runtime_error("out of memory"); });
    EXPECT_TRUE(claude.wait_closed());
    EXPECT_TRUE(gemini.wait_closed());
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    while (!server->stopped() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[proxy] server stopped: out of memory\n");
    EXPECT_TRUE(upstream.wait_for_client_disconnects(2, test::scaled(2s)));
}

TEST_F(MessagesRelay, AgentLeavingWhileTheServiceKeepsSendingDoesNotKillTheProcess) {
    // With the default SIGPIPE action a write to the closed connection would end this process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    UpstreamReply flood;
    flood.pieces = std::vector<std::string>(400, std::string(4096, 'd'));
    flood.piece_delay = 5ms;
    upstream.reply("POST", MESSAGES, flood);

    RawConnection agent(port);
    ASSERT_TRUE(agent.send(raw_request("POST", "/v1/messages", admitted(), "{}")));
    EXPECT_EQ(agent.read_until("d").status, 200);
    agent.close();
    EXPECT_TRUE(upstream.wait_for_client_disconnects(1, test::scaled(20s)));
    std::signal(SIGPIPE, previous);

    // Still serving.
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    EXPECT_EQ(call("POST", "/v1/messages", admitted(), "{}").status, 200);
}

TEST_F(MessagesRelay, MapsServiceErrorsToItsStatusAndDropsTheirBody) {
    for (int status : {400, 401, 404, 429, 500, 529, 302}) {
        upstream.reply("POST", MESSAGES,
                       UpstreamReply::json(status, R"({"error":{"message":"service says no"}})"));
        auto reply = call("POST", "/v1/messages", admitted(), "{}");
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, R"({"error":{"message":"upstream returned HTTP )" +
                                  std::to_string(status) + R"("}})");
        EXPECT_EQ(reply.header("content-type"), "application/json");
    }
}

TEST_F(MessagesRelay, RefusedRequestsSendNothing) {
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    EXPECT_EQ(call("POST", "/v1/messages", {{"Host", "localhost"}}, "{}").status, 401);
    EXPECT_EQ(call("POST", "/v1/messages", admitted({{"Origin", "null"}}), "{}").status, 403);

    credential_remove(CRED_API_KEY);
    auto no_key = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(no_key.status, 401);
    EXPECT_EQ(no_key.body, R"({"error":{"message":"no API key is available; sign in again"}})");

    // A stored key that cannot stand in a header line is never sent.
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key\r\nX-Injected: 1"));
    auto bad_key = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(bad_key.status, 502);
    EXPECT_TRUE(bad_key.body.starts_with(R"({"error":{"message":"upstream request failed: )"));

    EXPECT_EQ(upstream.requests().size(), 0u);
}

// The guard's look at the credential store serves the relay too, but only while it is fresh: a
// key changed while the body was still on its way is the key that goes out.
TEST_F(MessagesRelay, KeyChangedWhileTheBodyArrivesIsTheOneSent) {
    upstream.reply("POST", MESSAGES, UpstreamReply::json(200, "{}"));
    RawConnection agent(port);
    auto request =
        raw_request("POST", "/v1/messages", admitted({{"Expect", "100-continue"}}), "{}");
    ASSERT_TRUE(agent.send(request.substr(0, request.size() - 2)));
    // The go-ahead comes once the guard has admitted the head.
    ASSERT_EQ(agent.read_reply().status, 100);
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-new-key"));
    ASSERT_TRUE(agent.send("{}"));
    EXPECT_EQ(agent.read_reply().status, 200);
    ASSERT_EQ(upstream.requests().size(), 1u);
    EXPECT_EQ(upstream.requests()[0].header("authorization"), "Bearer kv-new-key");
}

TEST_F(MessagesRelay, ServiceResettingBeforeAnAnswerGives502) {
    UpstreamReply reset;
    reset.reset_before_head = true;
    upstream.reply("POST", MESSAGES, reset);
    auto reply = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(reply.status, 502);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"upstream request failed: )"))
        << reply.body;
}

TEST_F(MessagesRelay, ServiceResettingMidStreamCutsTheReply) {
    UpstreamReply broken;
    broken.pieces = {"event: message_start\n\n"};
    broken.reset = true;
    upstream.reply("POST", MESSAGES, broken);
    auto reply = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "event: message_start\n\n");
    EXPECT_FALSE(reply.complete);
}

class UnreachableService : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        settings.upstream_origin = refused.origin();
    }
    test::RefusedPort refused;
};

TEST_F(UnreachableService, Gives502WithTheClientError) {
    auto reply = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(reply.status, 502);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"upstream request failed: )"))
        << reply.body;
}

class StallingService : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        settings.read_timeout = test::scaled(300ms);
    }
};

TEST_F(StallingService, NoAnswerWithinTheReadLimitGives502) {
    UpstreamReply silent;
    silent.head_delay = test::scaled(3s);
    upstream.reply("POST", MESSAGES, silent);
    auto reply = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(reply.status, 502);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":{"message":"upstream request failed: )"))
        << reply.body;
}

TEST_F(StallingService, PauseMidStreamCutsTheReply) {
    UpstreamReply stalled;
    stalled.pieces = {"event: message_start\n\n"};
    stalled.stall = true;
    upstream.reply("POST", MESSAGES, stalled);
    auto reply = call("POST", "/v1/messages", admitted(), "{}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "event: message_start\n\n");
    EXPECT_FALSE(reply.complete);
    EXPECT_TRUE(upstream.wait_for_client_disconnects(1, test::scaled(20s)));
}

} // namespace
} // namespace kavrel
