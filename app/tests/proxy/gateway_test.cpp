// Starting the gateway once, its status, and what its server answers before any handler runs:
// unknown paths and methods, oversized bodies, idle and surplus connections.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "lib/app_info.h"
#include "proxy/gateway.h"
#include "proxy/gateway_fixture.h"
#include "support/raw_http.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using test::raw_exchange;
using test::raw_request;
using test::RawConnection;

// ---- the server's own replies --------------------------------------------------------------

class GatewayServer : public test::GatewayFixture {};

TEST_F(GatewayServer, UnknownPathsAndMethodsGetEmptyRepliesWithoutTheGuard) {
    for (auto headers :
         std::vector<test::UpstreamHeaders>{{}, {{"Origin", "https://example.com"}}, admitted()}) {
        headers.emplace_back("Host", "localhost");
        auto missing = call("GET", "/nowhere", headers);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.body, "");
        EXPECT_FALSE(missing.header("content-type"));

        auto wrong_method = call("GET", "/v1/messages", headers);
        EXPECT_EQ(wrong_method.status, 405);
        EXPECT_EQ(wrong_method.body, "");

        EXPECT_EQ(call("POST", "/v1/models", headers, "{}").status, 405);
        EXPECT_EQ(call("POST", "/v1/messages/", headers, "{}").status, 404);
    }
}

const std::string TOO_LARGE = "Failed to buffer the request body: length limit exceeded";

TEST_F(GatewayServer, OversizedBodiesAreRefused) {
    auto check = [&](const std::string& head_and_start, const char* what) {
        RawConnection connection(port);
        ASSERT_TRUE(connection.send(head_and_start)) << what;
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 413) << what;
        EXPECT_EQ(reply.body, TOO_LARGE) << what;
        EXPECT_EQ(upstream.requests().size(), 0u) << what;
    };
    // An announced length one byte over 32 MiB is refused from the head alone, before the guard:
    // here no token and a browser origin, which the guard would refuse.
    check("POST /v1/messages HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n"
          "Content-Length: 33554433\r\n\r\n{",
          "content length");
    // A chunked body says its size only as it goes: the guard has admitted the request by then.
    std::string chunked = raw_request("POST", "/claude-desktop", admitted());
    chunked.replace(chunked.size() - 2, 2, "Transfer-Encoding: chunked\r\n\r\n");
    check(chunked + "2000001\r\n", "one big chunk");
    check(chunked + "1000001\r\n" + std::string(0x1000001, 'a') + "\r\n1000000\r\n", "two chunks");
}

// A head over 64 KiB is answered 431, whether it comes at once or a piece at a time (while a head
// comes in, the connection's buffer grows no further than the head limit).
TEST_F(GatewayServer, HeadsOverTheLimitGet431) {
    const std::string head =
        "GET /v1/models HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(70'000, 'a');
    for (std::size_t piece : {head.size(), std::size_t{1000}}) {
        RawConnection connection(port);
        for (std::size_t at = 0; at < head.size() && connection.send(head.substr(at, piece));) {
            at += piece;
        }
        EXPECT_EQ(connection.read_reply().status, 431) << "pieces of " << piece;
    }
}

// The guard decides from the head: a refused request is answered before its body arrives, and
// nothing of the body is kept (any web page can send such requests).
TEST_F(GatewayServer, RefusalsComeBeforeTheBody) {
    struct Case {
        const char* name;
        test::UpstreamHeaders headers;
        int status;
    };
    const Case cases[] = {
        {"no token", {{"Host", "localhost"}}, 401},
        {"browser origin", {{"Host", "localhost"}, {"Origin", "https://example.com"}}, 403},
        {"foreign host",
         {{"Host", "evil.example"}, {"x-goog-api-key", test::TEST_GATEWAY_TOKEN}},
         401},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/v1/messages", "/v1beta/models/m:countTokens"}) {
            RawConnection connection(port, test::scaled(10s));
            auto head = raw_request("POST", target, c.headers);
            // 32 MiB announced, none of it sent: the answer must not wait for it.
            head.replace(head.size() - 2, 2, "Content-Length: 33554432\r\n\r\n");
            ASSERT_TRUE(connection.send(head)) << c.name;
            auto reply = connection.read_reply();
            EXPECT_EQ(reply.status, c.status) << c.name << " " << target;
            EXPECT_TRUE(connection.wait_closed()) << c.name << " " << target;
        }
    }
    EXPECT_EQ(upstream.requests().size(), 0u);
}

// A client that sends its whole body before reading (no "Expect: 100-continue") must still get
// the answer given from the head: the server drains what follows instead of resetting the
// connection, which could destroy the answer before the client reads it.
TEST_F(GatewayServer, AnswersFromTheHeadReachClientsStillSending) {
    struct Case {
        const char* name;
        test::UpstreamHeaders headers;
        std::size_t length;
        int status;
    };
    const Case cases[] = {
        {"over the limit", admitted(), proxy::GATEWAY_BODY_LIMIT + 1, 413},
        {"no token", {{"Host", "localhost"}}, 8 << 20, 401},
    };
    const std::string body(proxy::GATEWAY_BODY_LIMIT + 1, 'a');
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            RawConnection connection(port);
            auto request = raw_request("POST", "/v1/messages", c.headers);
            request.replace(request.size() - 2, 2,
                            "Content-Length: " + std::to_string(c.length) + "\r\n\r\n");
            request.append(body, 0, c.length);
            EXPECT_TRUE(connection.send(request)) << c.name;
            auto reply = connection.read_reply();
            EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.error;
        }
    }
}

// A client that sends slower than loopback speed: eight refused 32 MiB bodies at once, as one
// client with a bounded uplink sends them, each taking several seconds, or pausing midway. The
// server keeps draining as nginx does (30 s in all, 5 s between reads), so every answer arrives.
// The pace is the client's own and stays unscaled: it is measured against the server's drain
// limits, which the fixture scales (on a busy machine, sending the bodies takes longer than the
// pace alone).
TEST_F(GatewayServer, AnswersReachSlowSendersOfRefusedBodies) {
    struct Shape {
        const char* name;
        int pieces;                      // the body goes out in this many equal pieces
        std::chrono::milliseconds gap;   // between two pieces
        std::chrono::milliseconds pause; // once, after half the body
    };
    const Shape shapes[] = {
        {"each body spread over 7 s", 32, 220ms, 0ms},
        {"a 2.5 s pause halfway", 2, 0ms, 2500ms},
    };
    constexpr int BODIES = 8;
    const std::size_t length = proxy::GATEWAY_BODY_LIMIT;
    const std::string body(length, 'a');
    std::string head = raw_request("POST", "/v1/messages", {{"Host", "localhost"}});
    head.replace(head.size() - 2, 2, "Content-Length: " + std::to_string(length) + "\r\n\r\n");

    std::vector<std::vector<test::RawReply>> replies(std::size(shapes),
                                                     std::vector<test::RawReply>(BODIES));
    std::vector<std::thread> senders;
    for (std::size_t s = 0; s < std::size(shapes); ++s) {
        for (int i = 0; i < BODIES; ++i) {
            senders.emplace_back([&, s, i] {
                const Shape& shape = shapes[s];
                RawConnection connection(port, test::scaled(60s));
                bool sent = connection.send(head);
                const std::size_t piece = length / shape.pieces;
                for (int p = 0; sent && p < shape.pieces; ++p) {
                    if (p == shape.pieces / 2) {
                        std::this_thread::sleep_for(shape.pause);
                    }
                    sent = connection.send(std::string_view(body).substr(p * piece, piece));
                    std::this_thread::sleep_for(shape.gap);
                }
                // A client that could not send its whole body reports the failed send, as
                // HTTP clients do, and never reads the answer (a reset may have destroyed it).
                replies[s][i] = sent ? connection.read_reply() : test::RawReply{};
                if (!sent) {
                    replies[s][i].error = "the body could not be sent: the connection was reset";
                }
            });
        }
    }
    for (auto& sender : senders) {
        sender.join();
    }
    for (std::size_t s = 0; s < std::size(shapes); ++s) {
        for (int i = 0; i < BODIES; ++i) {
            EXPECT_EQ(replies[s][i].status, 401)
                << shapes[s].name << ", body " << i << ": " << replies[s][i].error;
        }
    }
}

// The drain's own limits, short here: a client that never stops sending is cut off once the
// whole time is up, and one that goes quiet once the quiet limit has passed.
class GatewayLinger : public test::GatewayFixture {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.linger_time = linger_time;
        settings.server.linger_quiet = linger_quiet;
    }

    // Sends a refused request's body in small pieces, pausing once for `pause` after the first,
    // until a send fails (the server closed the connection): how long after the answer that was.
    std::optional<std::chrono::milliseconds> sends_until_cut(std::chrono::milliseconds pause) {
        RawConnection connection(port);
        std::string head = raw_request("POST", "/v1/messages", {{"Host", "localhost"}});
        head.replace(head.size() - 2, 2, "Transfer-Encoding: chunked\r\n\r\n");
        if (!connection.send(head) || connection.read_reply().status != 401) {
            return std::nullopt;
        }
        const auto answered = std::chrono::steady_clock::now();
        const auto deadline = answered + test::scaled(20s);
        const std::string piece(16 * 1024, 'a');
        for (bool first = true; std::chrono::steady_clock::now() < deadline; first = false) {
            if (!connection.send(piece)) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - answered);
            }
            // The client's pace, not a wait for the server.
            std::this_thread::sleep_for(first ? pause : 5ms);
        }
        return std::nullopt;
    }

    const std::chrono::milliseconds linger_time = test::scaled(1500ms);
    const std::chrono::milliseconds linger_quiet = test::scaled(500ms);
};

TEST_F(GatewayLinger, EndsAClientThatSendsForEverOrGoesQuiet) {
    auto streaming = sends_until_cut(0ms);
    ASSERT_TRUE(streaming) << "never cut off";
    // The server's time starts when it sends the answer, a moment before the client has read
    // it; a cut-off at the quiet limit would come a whole quiet limit earlier.
    EXPECT_GT(*streaming, linger_time - linger_quiet);

    auto quiet = sends_until_cut(2 * linger_quiet);
    ASSERT_TRUE(quiet) << "never cut off";
    EXPECT_LT(*quiet, linger_time);
}

TEST_F(GatewayServer, ConnectionServesSeveralRequests) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.send(raw_request("GET", "/nowhere", {{"Host", "localhost"}})));
    EXPECT_EQ(connection.read_reply().status, 404);
    ASSERT_TRUE(connection.send(raw_request("GET", "/v1/models", {{"Host", "localhost"}})));
    auto refused = connection.read_reply();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error":{"message":"invalid gateway token"}})");
    EXPECT_EQ(refused.header("content-type"), "application/json");
}

// A handler that throws answers with the gateway's error reply; the server and the connection go
// on.
class GatewayThrowingHandler : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        settings.fetch_catalog = []() -> Result<std::vector<CatalogModel>> {
            throw std::runtime_error("catalog exploded");
        };
    }
};

TEST_F(GatewayThrowingHandler, Answers500AndServesOn) {
    RawConnection connection(port);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(connection.send(raw_request("GET", "/v1beta/models", admitted())));
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, R"({"error":{"message":"internal gateway error"}})");
    }
    ASSERT_TRUE(connection.send(raw_request("GET", "/nowhere", {{"Host", "localhost"}})));
    EXPECT_EQ(connection.read_reply().status, 404);
}

TEST_F(GatewayServer, UndecodableParameterIsRefusedBeforeTheGuard) {
    auto reply = call("GET", "/v1beta/models/%ff", {{"Host", "evil.example"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(catalog_requests, 0);
}

TEST_F(GatewayServer, MalformedChunkedBodiesGet400) {
    std::string head = raw_request("POST", "/v1/messages", admitted());
    head.replace(head.size() - 2, 2, "Transfer-Encoding: chunked\r\n\r\n");
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"size not hex", "zz\r\nab\r\n0\r\n\r\n"},
        {"size overflowing 64 bits", "1ffffffffffffffff\r\nab\r\n0\r\n\r\n"},
        {"negative size", "-5\r\nabcde\r\n0\r\n\r\n"},
        {"no line end after the data", "3\r\nabcd\r\n0\r\n\r\n"},
        {"junk after the size", "3 xyz\r\nabc\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection connection(port);
        ASSERT_TRUE(connection.send(head + c.body)) << c.name;
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.body, "") << c.name;
        EXPECT_TRUE(connection.wait_closed()) << c.name;
    }
    EXPECT_EQ(upstream.requests().size(), 0u);
}

// ---- reply framing -------------------------------------------------------------------------

const char* MESSAGES = "/api/v1/messages";
const char* CHAT = "/api/v1/chat/completions";

TEST_F(GatewayServer, AnswerHeadsGoOutBeforeTheFirstEvent) {
    // A slow-to-start model: the service sends its head at once and its first event only later
    // (here: never). The agent must not wait for that event to learn the status.
    test::UpstreamReply thinking;
    thinking.headers = {{"Content-Type", "text/event-stream"}};
    thinking.stall = true;
    upstream.reply("POST", MESSAGES, thinking);
    upstream.reply("POST", CHAT, thinking);
    std::size_t left = 0;
    for (const char* target : {"/v1/messages", "/v1beta/models/m:streamGenerateContent"}) {
        RawConnection agent(port, test::scaled(10s));
        ASSERT_TRUE(agent.send(raw_request("POST", target, admitted(), R"({"contents":[]})")));
        auto head = agent.read_until("");
        EXPECT_EQ(head.status, 200) << target;
        EXPECT_EQ(head.header("content-type"), "text/event-stream") << target;
        EXPECT_EQ(head.body, "") << target;
        agent.close();
        EXPECT_TRUE(upstream.wait_for_client_disconnects(++left, test::scaled(10s))) << target;
    }
}

TEST_F(GatewayServer, StatusesWithoutABodyGoOutWithoutOne) {
    const auto probe = raw_request("GET", "/nowhere", {{"Host", "localhost"}});
    // 204 is a success the relay streams; 304 comes back as the gateway's error reply.
    for (int status : {204, 304}) {
        test::UpstreamReply answer;
        answer.status = status;
        answer.chunked = false;
        upstream.reply("POST", MESSAGES, answer);
        RawConnection agent(port);
        ASSERT_TRUE(agent.send(raw_request("POST", "/v1/messages", admitted(), "{}")));
        auto reply = agent.read_reply();
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, "");
        EXPECT_FALSE(reply.header("transfer-encoding")) << status;
        // Nothing stray follows the head: the connection carries the next request.
        ASSERT_TRUE(agent.send(probe));
        EXPECT_EQ(agent.read_reply().status, 404) << status;
    }
}

TEST_F(GatewayServer, StreamsToHttp10ClientsAreNotChunked) {
    test::UpstreamReply events;
    events.headers = {{"Content-Type", "text/event-stream"}};
    events.pieces = {"event: a\n\n", "event: b\n\n"};
    upstream.reply("POST", MESSAGES, events);
    test::UpstreamReply chat;
    chat.headers = {{"Content-Type", "text/event-stream"}};
    chat.pieces = {"data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n"};
    upstream.reply("POST", CHAT, chat);

    const std::pair<const char*, const char*> cases[] = {
        {"/v1/messages", "event: a\n\nevent: b\n\n"},
        {"/v1beta/models/m:streamGenerateContent", R"({"text":"hi"})"},
    };
    for (const auto& [target, expected] : cases) {
        std::string request = raw_request("POST", target, admitted(), R"({"contents":[]})");
        request.replace(request.find(" HTTP/1.1"), 9, " HTTP/1.0");
        auto reply = raw_exchange(port, request);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_FALSE(reply.chunked) << target;
        EXPECT_FALSE(reply.header("transfer-encoding")) << target;
        // The body ends with the connection.
        EXPECT_TRUE(reply.complete) << target;
        EXPECT_NE(reply.body.find(expected), std::string::npos) << target << ": " << reply.body;
    }
}

// ---- connections ---------------------------------------------------------------------------

class GatewayIdle : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.head_timeout = 300ms;
        settings.server.idle_timeout = 300ms;
    }
};

TEST_F(GatewayIdle, IdleAndSlowConnectionsAreClosed) {
    RawConnection silent(port, test::scaled(10s));
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.wait_closed());

    RawConnection slow_head(port, test::scaled(10s));
    ASSERT_TRUE(slow_head.send("GET /nowhere HTTP/1.1\r\nHost: loc"));
    EXPECT_TRUE(slow_head.wait_closed());

    RawConnection after_reply(port, test::scaled(10s));
    ASSERT_TRUE(after_reply.send(raw_request("GET", "/nowhere", {{"Host", "localhost"}})));
    EXPECT_EQ(after_reply.read_reply().status, 404);
    EXPECT_TRUE(after_reply.wait_closed());
}

// One limit for a whole request head, however its bytes trickle in: on a new connection from its
// opening, on a kept-open one from the request's first byte.
constexpr std::chrono::milliseconds HEAD_LIMIT{2000};

class GatewayHeadLimit : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.head_timeout = test::scaled(HEAD_LIMIT);
        settings.server.idle_timeout = 2 * test::scaled(HEAD_LIMIT);
    }
};

TEST_F(GatewayHeadLimit, CountsFromTheOpeningForTheWholeHead) {
    struct Case {
        const char* name;
        bool kept_open;     // the head is the second request on its connection
        double first, last; // when its first and last bytes go, in head limits after the
                            // opening, or after the first request's answer when kept open
        bool answered;
    };
    const Case cases[] = {
        {"first byte late, then a trickle", false, 0.6, 1.3, false},
        {"a trickle from the start, within the limit", false, 0.1, 0.7, true},
        {"kept open, the next head a trickle", true, 0.6, 1.3, true},
    };
    const auto limit = test::scaled(HEAD_LIMIT);
    const std::string head = raw_request("GET", "/nowhere", {{"Host", "localhost"}});
    std::vector<std::string> outcomes(std::size(cases));
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        clients.emplace_back([&, i] {
            const Case& c = cases[i];
            RawConnection connection(port, 3 * limit);
            auto start = std::chrono::steady_clock::now();
            if (c.kept_open) {
                connection.send(head);
                if (connection.read_reply().status != 404) {
                    outcomes[i] = "first request unanswered";
                    return;
                }
                start = std::chrono::steady_clock::now();
            }
            constexpr std::size_t PIECES = 8;
            const std::size_t piece = (head.size() + PIECES - 1) / PIECES;
            bool sent = true;
            for (std::size_t n = 0; n < PIECES && sent; ++n) {
                const double at = c.first + (c.last - c.first) * static_cast<double>(n) /
                                                static_cast<double>(PIECES - 1);
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::milliseconds>(limit * at));
                sent = connection.send(std::string_view(head).substr(n * piece, piece));
            }
            const int status = connection.read_reply().status;
            outcomes[i] = status == 404 ? "answered"
                          : status == 0 ? "closed unanswered"
                                        : std::to_string(status);
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(outcomes[i], cases[i].answered ? "answered" : "closed unanswered")
            << cases[i].name;
    }
}

// A bound of a few connections, so that what any local program can hold open overflows it; the
// gateway's own time limits, times the scale.
class GatewayFlood : public test::GatewayFixture {
protected:
    static constexpr std::size_t BOUND = 16;
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.max_connections = BOUND;
    }
};

TEST_F(GatewayFlood, ConnectionsThatSendNothingNeverLockAnAgentOut) {
    const auto probe = raw_request("GET", "/nowhere", {{"Host", "localhost"}});
    // What any local program can hold open: connections that send nothing, that stay open after
    // a reply, or that send their head a piece at a time.
    enum Flood { silent, kept_open, partial_head };
    for (Flood flood : {silent, kept_open, partial_head}) {
        std::vector<std::unique_ptr<RawConnection>> held;
        for (std::size_t i = 0; i < BOUND; ++i) {
            auto connection = std::make_unique<RawConnection>(port, test::scaled(10s));
            ASSERT_TRUE(connection->connected());
            if (flood == kept_open) {
                ASSERT_TRUE(connection->send(probe));
                ASSERT_EQ(connection->read_reply().status, 404);
            } else if (flood == partial_head) {
                ASSERT_TRUE(connection->send("GET /nowhere HTTP/1.1\r\nHo"));
            }
            held.push_back(std::move(connection));
        }
        // Agents are answered at once, long before the server's own limits (60 s for a head,
        // 120 s for an idle connection, both times the scale) would free a connection.
        for (int i = 0; i < 3; ++i) {
            auto reply = raw_exchange(
                port, raw_request("GET", "/v1/models", {{"Host", "localhost"}}), test::scaled(5s));
            EXPECT_EQ(reply.status, 401) << "flood " << flood << ", request " << i;
        }
    }
}

class GatewayBounded : public test::GatewayFixture {
    void adjust(proxy::GatewaySettings& settings) override { settings.server.max_connections = 2; }
};

TEST_F(GatewayBounded, ConnectionsBeingAnsweredAreNeverClosedForANewcomer) {
    test::UpstreamReply stalled;
    stalled.pieces = {"event: a\n\n"};
    stalled.stall = true;
    upstream.reply("POST", MESSAGES, stalled);
    auto first = std::make_unique<RawConnection>(port);
    RawConnection second(port);
    for (RawConnection* agent : {first.get(), &second}) {
        ASSERT_TRUE(agent->send(raw_request("POST", "/v1/messages", admitted(), "{}")));
        ASSERT_EQ(agent->read_until("event: a").status, 200);
    }

    // Both slots are streaming: the newcomer waits.
    RawConnection third(port);
    ASSERT_TRUE(third.send(raw_request("GET", "/nowhere", {{"Host", "localhost"}})));
    third.set_timeout(500ms);
    EXPECT_EQ(third.read_until("").status, 0);

    first.reset(); // ends one stream, and its slot goes to the newcomer
    third.set_timeout(test::scaled(10s));
    EXPECT_EQ(third.read_reply().status, 404);
    EXPECT_TRUE(upstream.wait_for_client_disconnects(1, test::scaled(10s)));
    EXPECT_EQ(upstream.client_disconnects(), 1u);
}

// ---- starting once ---------------------------------------------------------------------------

proxy::GatewaySettings free_port_settings() {
    proxy::GatewaySettings settings;
    settings.port = 0;
    settings.upstream_origin = "http://127.0.0.1:9";
    return settings;
}

TEST(GatewayStart, ConcurrentFirstCallsStartOnce) {
    test::TempHome home;
    proxy::GatewayCell cell(free_port_settings());
    std::vector<Result<std::uint16_t>> results(3, fail("not run"));
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&] { result = proxy::ensure_gateway_started(cell); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    // Port 0 lets the system choose: three binds would have given three ports.
    ASSERT_TRUE(results[0]) << results[0].error();
    EXPECT_NE(*results[0], 0);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, *results[0]);
    }
    EXPECT_TRUE(cell.set);
    // The start made a gateway token, and a later call answers at once without a new one.
    auto token = credential_get(CRED_GATEWAY_TOKEN);
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->starts_with("qtx_"));
    EXPECT_EQ(token->size(), 47u);
    EXPECT_EQ(proxy::ensure_gateway_started(cell), results[0]);
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), token);
    // And the server is up.
    EXPECT_EQ(raw_exchange(*results[0], raw_request("GET", "/", {})).status, 404);
}

// Holds a loopback port the way another running copy of the program would.
struct PortHolder {
    explicit PortHolder(bool listening) {
        acceptor.open(tcp::v4());
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        if (listening) {
            acceptor.listen();
        }
        port = acceptor.local_endpoint().port();
    }
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
};

TEST(GatewayStart, HeldPortFailsEveryCallerAndIsRetriedLater) {
    for (bool listening : {true, false}) {
        test::TempHome home;
        auto holder = std::make_unique<PortHolder>(listening);
        const auto held = holder->port;
        auto settings = free_port_settings();
        settings.port = held;
        proxy::GatewayCell cell(settings);
        const std::string expected =
            "proxy port " + std::to_string(held) + " is unavailable: Address already in use";

        std::vector<Result<std::uint16_t>> results(2, fail("not run"));
        std::thread other([&] { results[1] = proxy::ensure_gateway_started(cell); });
        results[0] = proxy::ensure_gateway_started(cell);
        other.join();
        for (const auto& result : results) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), expected);
        }
        EXPECT_FALSE(cell.set);
        // The token made by the failed start stays.
        EXPECT_TRUE(credential_get(CRED_GATEWAY_TOKEN));

        holder.reset();
        auto retried = proxy::ensure_gateway_started(cell);
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_EQ(*retried, held);
    }
}

TEST(GatewayStart, BadUpstreamOriginFailsTheClient) {
    test::TempHome home;
    auto settings = free_port_settings();
    settings.upstream_origin = "ftp://example.com";
    proxy::GatewayCell cell(settings);
    auto result = proxy::ensure_gateway_started(cell);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "proxy HTTP client failed: builder error");
    EXPECT_FALSE(cell.set);
}

TEST(GatewayStart, TokenStoreFailureIsAnsweredUnchanged) {
    test::TempHome home;
    // A file where the app's data folder should be blocks storing the new token.
    test::write_file(home.app_data(), "not a folder");
    proxy::GatewayCell cell(free_port_settings());
    auto result = proxy::ensure_gateway_started(cell);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), gateway_token().error());
    EXPECT_FALSE(cell.set);
}

// ---- status and start-up ---------------------------------------------------------------------

TEST(GatewayStatus, AnswersWithoutStartingWhenNoKeyIsStored) {
    test::TempHome home;
    proxy::GatewayCell cell(free_port_settings());
    auto status = proxy::proxy_status(cell);
    EXPECT_EQ(proxy::serialize_proxy_status(status),
              R"({"configured":false,"running":false,"error":null})");
    EXPECT_FALSE(cell.set);
    EXPECT_FALSE(credential_get(CRED_GATEWAY_TOKEN));
}

TEST(GatewayStatus, StartsTheGatewayAndReportsFailures) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    auto holder = std::make_unique<PortHolder>(true);
    auto settings = free_port_settings();
    settings.port = holder->port;
    proxy::GatewayCell cell(settings);

    auto failed = proxy::proxy_status(cell);
    EXPECT_EQ(proxy::serialize_proxy_status(failed),
              R"({"configured":true,"running":false,"error":"proxy port )" +
                  std::to_string(holder->port) + R"( is unavailable: Address already in use"})");

    holder.reset();
    auto running = proxy::proxy_status(cell);
    EXPECT_EQ(proxy::serialize_proxy_status(running),
              R"({"configured":true,"running":true,"error":null})");
    EXPECT_TRUE(cell.set);

    // Signed out: the listener stays, the status says not configured, every request is refused.
    logout();
    EXPECT_EQ(proxy::serialize_proxy_status(proxy::proxy_status(cell)),
              R"({"configured":false,"running":false,"error":null})");
    auto refused = raw_exchange(
        cell.port, raw_request("GET", "/v1/models",
                               {{"Host", "localhost"}, {"Authorization", "Bearer qtx_x"}}));
    EXPECT_EQ(refused.status, 401);
}

// A server whose I/O thread ended (an error escaped a handler) is reported as stopped, with the
// reason, and the next start binds the same port again.
TEST(GatewayStatus, ReportsAStoppedServerAndStartsItAgain) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    auto settings = free_port_settings();
    settings.port = PortHolder(false).port;
    proxy::GatewayCell cell(settings);
    const auto probe = raw_request("GET", "/nowhere", {{"Host", "localhost"}});
    auto stop_server = [&] {
        const proxy::GatewayServer* server = cell.server;
        server->post([] { throw std::runtime_error("out of memory"); });
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
        while (!server->stopped() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return server->stopped();
    };

    ASSERT_TRUE(proxy::ensure_gateway_started(cell));
    RawConnection kept(settings.port);
    ASSERT_TRUE(kept.send(probe));
    ASSERT_EQ(kept.read_reply().status, 404);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(stop_server());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[proxy] server stopped: out of memory\n");
    // Its connections and its listener are closed.
    EXPECT_TRUE(kept.wait_closed());
    EXPECT_EQ(raw_exchange(settings.port, probe, test::scaled(5s)).status, 0);

    EXPECT_EQ(
        proxy::serialize_proxy_status(proxy::proxy_status(cell)),
        R"({"configured":true,"running":false,"error":"proxy server stopped: out of memory"})");
    EXPECT_EQ(proxy::serialize_proxy_status(proxy::proxy_status(cell)),
              R"({"configured":true,"running":true,"error":null})");
    EXPECT_EQ(raw_exchange(settings.port, probe).status, 404);

    // A start asked for directly replaces a stopped server at once.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(stop_server());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(proxy::ensure_gateway_started(cell), settings.port);
    EXPECT_EQ(raw_exchange(settings.port, probe).status, 404);
}

TEST(GatewayStartup, DoesNothingWithoutAnApiKey) {
    test::TempHome home;
    proxy::GatewayCell cell(free_port_settings());
    testing::internal::CaptureStderr();
    proxy::gateway_startup_task(cell);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(cell.set);
}

TEST(GatewayStartup, ReportsAFailedStartOnStandardError) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    PortHolder holder(true);
    auto settings = free_port_settings();
    settings.port = holder.port;
    proxy::GatewayCell cell(settings);
    testing::internal::CaptureStderr();
    proxy::gateway_startup_task(cell);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[proxy] startup failed: proxy port " + std::to_string(holder.port) +
                  " is unavailable: Address already in use\n");
    EXPECT_FALSE(cell.set);
}

// The start-up path of the program itself, on the fixed port. Another test program that holds the
// port briefly (a parallel test run) is waited out; anything else holding it fails the test.
TEST(GatewayStartup, StartupTaskServesOnTheFixedPort) {
    if (proxy::gateway_cell().set) {
        GTEST_SKIP() << "an earlier test of this run started the process's gateway; ctest runs "
                        "each test in a process of its own";
    }
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(60s);
    std::string stderr_text;
    do {
        testing::internal::CaptureStderr();
        proxy::gateway_startup_task();
        stderr_text = testing::internal::GetCapturedStderr();
    } while (!proxy::gateway_cell().set && std::chrono::steady_clock::now() < deadline &&
             stderr_text.find("Address already in use") != std::string::npos);
    ASSERT_TRUE(proxy::gateway_cell().set) << stderr_text;
    EXPECT_EQ(stderr_text, "");
    EXPECT_EQ(proxy::gateway_cell().port, GATEWAY_PORT);

    auto token = credential_get(CRED_GATEWAY_TOKEN);
    ASSERT_TRUE(token);
    auto admitted = raw_exchange(
        GATEWAY_PORT, raw_request("POST", "/v1beta/models/x:countTokens",
                                  {{"Host", "127.0.0.1:15721"}, {"x-goog-api-key", *token}}, "{}"));
    EXPECT_NE(admitted.status, 401);
    EXPECT_NE(admitted.status, 0);
    auto refused =
        raw_exchange(GATEWAY_PORT, raw_request("GET", "/v1/models", {{"Host", "127.0.0.1:15721"}}));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error":{"message":"invalid gateway token"}})");
    EXPECT_EQ(proxy::serialize_proxy_status(proxy::proxy_status()),
              R"({"configured":true,"running":true,"error":null})");
    EXPECT_EQ(proxy::ensure_gateway_started(), GATEWAY_PORT);
}

} // namespace
} // namespace kavrel
