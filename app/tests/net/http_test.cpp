// The HTTP client's streamed exchange: when the answer head is handed over, and how a cancel from
// another thread ends a request, against a fake server on loopback; and the event-loop client.
#include "net/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/fake_upstream.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// Tests the HTTP client on two paths: http_stream and http_perform block their caller, while
// HttpLoop runs transfers on a boost asio io_context that the test turns itself through run_until.
// A test::FakeUpstream on loopback answers with scripted replies by method and path, and records
// the requests, connections and disconnects it sees, so each test checks what went over the wire
// as well as what the client returned. post_to builds the shared POST, with timeouts widened by
// test::scaled and an optional HttpCancel. Loop tests gather results through collect_into, and the
// end being set marks a finished transfer.
HttpRequest post_to(const test::FakeUpstream& server, const std::shared_ptr<HttpCancel>& cancel) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.origin() + "/answer";
    request.body = "{}";
    request.connect_timeout = test::scaled(5s);
    request.idle_timeout = test::scaled(300s);
    request.cancel = cancel;
    return request;
}

TEST(HttpStream, HeadArrivesAtOnceAndACancelEndsTheWait) {
    // The server answers its head and then sends nothing, as a model still thinking does.
    test::FakeUpstream server;
    test::UpstreamReply thinking;
    thinking.headers = {{"Content-Type", "text/event-stream"}};
    thinking.stall = true;
    server.reply("POST", "/answer", thinking);

    auto cancel = std::make_shared<HttpCancel>();
    // The promise lets the test thread see the status the moment on_head runs, while the body is
    // still stalled.
    std::promise<int> head_status;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        head_status.set_value(head.status);
        return true;
    };
    auto request = post_to(server, cancel);
    // http_stream returns only when the transfer ends, so it runs on its own thread; request and
    // handlers are captured by reference and stay alive until outcome is read.
    auto outcome = std::async(std::launch::async, [&] { return http_stream(request, handlers); });

    auto head = head_status.get_future();
    // A client that held the head back until the first body byte would fail here, since the server
    // never sends one.
    ASSERT_EQ(head.wait_for(test::scaled(10s)), std::future_status::ready)
        << "no head before the first byte";
    EXPECT_EQ(head.get(), 200);

    // Nothing is polled and no time limit is near: only the cancel can end the request now.
    cancel->cancel();
    ASSERT_EQ(outcome.wait_for(test::scaled(10s)), std::future_status::ready);
    auto end = outcome.get();
    // A cancel ends in a successful result marked aborted, not an error, and head_received records
    // that it came after the head.
    ASSERT_TRUE(end) << end.error();
    EXPECT_TRUE(end->aborted);
    EXPECT_TRUE(end->head_received);
    // The client has to close its connection on cancel, which the server counts as a disconnect.
    EXPECT_TRUE(server.wait_for_client_disconnects(1, test::scaled(10s)));
    EXPECT_TRUE(cancel->cancelled());
}

TEST(HttpStream, CancelledRequestIsNeverSent) {
    test::FakeUpstream server;
    server.reply("POST", "/answer", test::UpstreamReply::json(200, "{}"));
    auto cancel = std::make_shared<HttpCancel>();
    cancel->cancel();
    // With the cancel already set, nothing reaches the server, as the empty request list shows.
    auto end = http_stream(post_to(server, cancel), {});
    ASSERT_TRUE(end) << end.error();
    EXPECT_TRUE(end->aborted);
    EXPECT_FALSE(end->head_received);
    EXPECT_EQ(server.requests().size(), 0u);
    // http_perform reports the same cancel as a failure, where http_stream reports an aborted
    // success.
    EXPECT_FALSE(http_perform(post_to(server, cancel)));
}

TEST(HttpPerform, PooledHandlesStartEachRequestAfresh) {
    // A reused handle must not carry the last request's method, body or headers over.
    test::FakeUpstream server;
    server.reply("POST", "/answer", test::UpstreamReply::json(200, R"({"posted":true})"));
    server.reply("GET", "/answer", test::UpstreamReply::json(200, R"({"got":true})"));
    auto pool = HttpConnectionPool::create().value();
    auto post = post_to(server, nullptr);
    // Both requests share one pool, so the single connection counted at the end means all four
    // went through it.
    post.connection_pool = pool;
    post.headers = {{"X-Only-Once", "1"}};
    HttpRequest get;
    get.url = post.url;
    get.connection_pool = pool;
    for (int i = 0; i < 2; ++i) {
        auto posted = http_perform(post);
        ASSERT_TRUE(posted) << posted.error();
        EXPECT_EQ(posted->body, R"({"posted":true})");
        auto got = http_perform(get);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->body, R"({"got":true})");
    }
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Each round posts first, so even indices are POSTs.
        bool is_post = i % 2 == 0;
        EXPECT_EQ(sent[i].method, is_post ? "POST" : "GET");
        // A GET with an empty body and without X-Only-Once shows that nothing of the POST before
        // it was sent again.
        EXPECT_EQ(sent[i].body, is_post ? "{}" : "");
        EXPECT_EQ(sent[i].header("x-only-once").has_value(), is_post);
    }
    EXPECT_EQ(server.connection_count(), 1u);
}

// Compares header names without regard to case, since the cases spell them "X-Only-Once" and the
// checks use lowercase; the cast to unsigned char keeps tolower defined for bytes above 127.
bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs the loop until `done` or the deadline.
bool run_until(boost::asio::io_context& io, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Waking at least every 100ms lets done be checked again even when no handler runs.
        io.run_one_for(100ms);
    }
    // Checking done last tells a finished transfer from one that ran out of time.
    return done();
}

// One loop transfer to its end: the status and the body, or the failure.
struct LoopOutcome {
    // Stays 0 until on_head runs.
    int status = 0;
    std::string body;
    // Empty until on_end runs, so its presence marks a finished transfer; the Result inside may
    // still be a failure.
    std::optional<Result<HttpStreamEnd>> end;
};

// The handlers keep a reference to outcome, so it must outlive the transfer; on_head returns true
// to go on, and on_data accepts each piece whole.
HttpLoopHandlers collect_into(LoopOutcome& outcome) {
    HttpLoopHandlers handlers;
    handlers.on_head = [&outcome](const HttpHead& head) {
        outcome.status = head.status;
        return true;
    };
    handlers.on_data = [&outcome](std::string_view piece) {
        outcome.body += piece;
        return HttpPiece::taken;
    };
    handlers.on_end = [&outcome](Result<HttpStreamEnd> end) { outcome.end = std::move(end); };
    return handlers;
}

TEST(HttpLoop, NamedHostReusedConnectionAndHandlesThatCarryNothingOver) {
    // "localhost" goes through the resolver, whose descriptor the loop watches as well; every
    // request reuses the first one's connection and handle. A handle keeps its setup while the
    // method stays, and is started afresh for another; either way nothing of the last request
    // (method, body, headers, a body read from a source) goes out with the next.
    test::FakeUpstream server;
    server.reply("POST", "/answer", test::UpstreamReply::json(201, R"({"posted":true})"));
    server.reply("GET", "/answer", test::UpstreamReply::json(200, R"({"got":true})"));
    boost::asio::io_context io;
    auto loop = HttpLoop::create(io).value();
    std::string origin = server.origin();
    origin.replace(origin.find("127.0.0.1"), 9, "localhost");
    struct Case {
        const char* method;
        std::optional<std::string> body;
        HttpHeaders headers;
        bool from_source = false; // the body read from a source, a few bytes at a time
    };
    // The order switches the method, repeats it, changes the headers and mixes source bodies with
    // plain ones, so that a reused handle is tried both kept and started afresh.
    const Case cases[] = {
        {"POST", "{}", {{"X-Only-Once", "1"}}},
        {"GET", std::nullopt, {}},
        {"POST", "{}", {{"X-Only-Once", "1"}}},
        {"POST", "[]", {{"X-Second", "2"}}},
        {"POST", R"({"read":"from a source, a few bytes at a time"})", {}, true},
        {"POST", "[1]", {{"X-Second", "2"}}},
        {"POST", R"(["again from a source"])", {{"X-Second", "2"}}, true},
        {"GET", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = origin + "/answer";
        if (c.from_source) {
            request.body_source = HttpBodySource{
                .size = c.body->size(),
                .read = [text = *c.body](std::uint64_t offset, std::span<char> into) {
                    // Each read gives at most 5 bytes from offset, fewer when into is smaller or
                    // the text runs out, so a body arrives over several calls.
                    auto piece = std::string_view(text).substr(static_cast<std::size_t>(offset), 5);
                    const std::size_t count = std::min(piece.size(), into.size());
                    std::copy_n(piece.data(), count, into.data());
                    return Result<std::size_t>(count);
                }};
        } else {
            // No body for a GET; the server then records an empty one, as value_or expects below.
            request.body = c.body;
        }
        request.headers = c.headers;
        request.connect_timeout = test::scaled(5s);
        request.idle_timeout = test::scaled(30s);
        LoopOutcome outcome;
        ASSERT_TRUE(loop->start(std::move(request), collect_into(outcome)));
        ASSERT_TRUE(run_until(io, [&] { return outcome.end.has_value(); })) << c.method;
        // A transfer can fail outright, or succeed and still carry an error in its end; both are
        // checked.
        ASSERT_TRUE(*outcome.end) << outcome.end->error();
        EXPECT_FALSE((*outcome.end)->error) << *(*outcome.end)->error;
        bool post = std::string(c.method) == "POST";
        EXPECT_EQ(outcome.status, post ? 201 : 200);
        EXPECT_EQ(outcome.body, post ? R"({"posted":true})" : R"({"got":true})");
    }
    auto sent = server.requests();
    // Each case went out exactly once, in order.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].method, cases[i].method) << i;
        EXPECT_EQ(sent[i].body, cases[i].body.value_or("")) << i;
        for (const char* name : {"x-only-once", "x-second"}) {
            // Which headers are expected comes from the case itself, so a header left over from an
            // earlier request fails here.
            bool given = std::any_of(cases[i].headers.begin(), cases[i].headers.end(),
                                     [&](const auto& h) { return iequals_ascii(h.first, name); });
            EXPECT_EQ(sent[i].header(name).has_value(), given) << i << " " << name;
        }
    }
    // All eight requests, including the first one through the resolver, share one connection.
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpLoop, ABodySourceThatFailsEndsTheRequestWithItsReason) {
    test::FakeUpstream server;
    server.reply("POST", "/answer", test::UpstreamReply::json(200, "{}"));
    boost::asio::io_context io;
    auto loop = HttpLoop::create(io).value();
    HttpRequest request = post_to(server, nullptr);
    // The body is cleared so that body_source is the only body, and it fails on its first read.
    request.body.reset();
    request.body_source = HttpBodySource{
        .size = 10, .read = [](std::uint64_t, std::span<char>) -> Result<std::size_t> {
            return fail("Input/output error");
        }};
    LoopOutcome outcome;
    ASSERT_TRUE(loop->start(std::move(request), collect_into(outcome)));
    ASSERT_TRUE(run_until(io, [&] { return outcome.end.has_value(); }));
    ASSERT_FALSE(*outcome.end);
    // The reason read returned is kept, with a prefix saying where it came from.
    EXPECT_EQ(outcome.end->error(), "cannot read the request body: Input/output error");
}

TEST(HttpLoop, ABatchSendsItsRequestsAsItEnds) {
    test::FakeUpstream server;
    server.reply("POST", "/answer", test::UpstreamReply::json(200, "{}"));
    boost::asio::io_context io;
    auto loop = HttpLoop::create(io).value();
    LoopOutcome first;
    ASSERT_TRUE(loop->start(post_to(server, nullptr), collect_into(first)));
    // The first transfer leaves a kept connection for the second to reuse.
    ASSERT_TRUE(run_until(io, [&] { return first.end.has_value(); }));
    // On the kept connection the request goes out as the batch ends, before the loop runs again.
    LoopOutcome second;
    {
        // The batch lasts until the closing brace, and its end sends what was started inside it.
        auto batch = loop->batch();
        ASSERT_TRUE(loop->start(post_to(server, nullptr), collect_into(second)));
    }
    // The server sees the request before run_until turns the loop, which proves that ending the
    // batch sent it.
    EXPECT_TRUE(server.wait_for_requests(2, test::scaled(10s)));
    ASSERT_TRUE(run_until(io, [&] { return second.end.has_value(); }));
    ASSERT_TRUE(*second.end) << second.end->error();
    EXPECT_EQ(second.status, 200);
}

TEST(HttpLoop, RefusedConnectionFailsAndACancelEndsAStalledAnswer) {
    boost::asio::io_context io;
    auto loop = HttpLoop::create(io).value();
    test::RefusedPort refused;
    std::optional<Result<HttpStreamEnd>> end;
    HttpRequest request;
    request.url = refused.origin() + "/answer";
    HttpLoopHandlers handlers;
    handlers.on_end = [&](Result<HttpStreamEnd> outcome) { end = std::move(outcome); };
    // A refused connection ends in a failed Result, not an aborted one.
    ASSERT_TRUE(loop->start(request, handlers));
    ASSERT_TRUE(run_until(io, [&] { return end.has_value(); }));
    EXPECT_FALSE(*end);

    test::FakeUpstream server;
    test::UpstreamReply thinking;
    thinking.headers = {{"Content-Type", "text/event-stream"}};
    thinking.stall = true;
    server.reply("POST", "/answer", thinking);
    end.reset();
    bool head = false;
    // The assignment yields true, so on_head both records the head and lets the transfer go on.
    handlers.on_head = [&](const HttpHead&) { return head = true; };
    auto transfer = loop->start(post_to(server, nullptr), handlers);
    ASSERT_TRUE(transfer);
    ASSERT_TRUE(run_until(io, [&] { return head; }));
    // Cancelling through the transfer's own handle ends the stall as an aborted success, and the
    // connection is closed.
    transfer->cancel();
    ASSERT_TRUE(run_until(io, [&] { return end.has_value(); }));
    ASSERT_TRUE(*end) << end->error();
    EXPECT_TRUE((*end)->aborted);
    EXPECT_TRUE(server.wait_for_client_disconnects(1, test::scaled(10s)));
}

} // namespace
} // namespace kavrel
