// The Gemini routes' service exchange: the action split and token count, the whole-answer read
// with its cap, and the stream task: its frames, its back-pressure on the upstream read, an
// upstream break, and a client that leaves.
#include "proxy/gemini_upstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <poll.h>

#include "proxy/gemini_stream.h"
#include "support/fake_service.h"
#include "support/fake_upstream.h"

namespace kavrel::proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

HttpRequest chat_request(const std::string& origin, bool stream) {
    HttpRequest request;
    request.method = "POST";
    request.url = origin + "/api/v1/chat/completions";
    request.headers = {{"Authorization", "Bearer key"}, {"Content-Type", "application/json"}};
    request.body = chat_request_body("{}", "m", stream).value();
    request.connect_timeout = 5s;
    request.idle_timeout = 30s;
    return request;
}

// Every frame until the task closes the channel (or the deadline passes).
std::vector<std::string> drain(FrameChannel& channel, std::chrono::seconds limit = 30s) {
    std::vector<std::string> frames;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string frame;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = channel.receive(frame, 100ms);
        if (got == FrameChannel::Receive::closed) {
            return frames;
        }
        if (got == FrameChannel::Receive::frame) {
            frames.push_back(frame);
        }
    }
    ADD_FAILURE() << "the stream did not end in time";
    return frames;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string content_event(const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// A loopback upstream that answers one request with a head and then hands its socket to a script,
// for what the scripted fake service cannot show: how far it got writing, and whether the
// gateway's side has hung up.
class RawUpstream {
public:
    using Script = std::function<void(tcp::socket&)>;

    RawUpstream(std::string head, Script script)
        : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        m_thread = std::thread([this, head = std::move(head), script = std::move(script)] {
            boost::system::error_code ec;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, ec);
            if (ec) {
                return;
            }
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n", ec);
            // The request bodies here are small and sent with the head.
            asio::write(socket, asio::buffer(head), ec);
            if (!ec) {
                script(socket);
            }
        });
    }
    ~RawUpstream() {
        boost::system::error_code ec;
        m_acceptor.close(ec);
        m_thread.join();
    }
    std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port());
    }

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

const std::string SSE_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// True when the peer has closed its end (a read sees the end or an error), waiting at most `limit`.
bool peer_closed(tcp::socket& socket, std::chrono::milliseconds limit) {
    pollfd pfd{socket.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    return static_cast<bool>(ec);
}

TEST(GeminiUpstream, ActionSplitAndTokenCount) {
    struct Split {
        const char* action;
        const char* model;
        const char* method;
    };
    // The method follows the last colon: model ids may hold colons of their own.
    const Split splits[] = {
        {"gemini-2.5-pro:countTokens", "gemini-2.5-pro", "countTokens"},
        {"qwen3-coder:480b:streamGenerateContent", "qwen3-coder:480b", "streamGenerateContent"},
        {"gemini-2.5-pro:countTokens:x", "gemini-2.5-pro:countTokens", "x"},
        {":generateContent", "", "generateContent"},
        {"m:", "m", ""},
    };
    for (const auto& s : splits) {
        auto action = split_gemini_action(s.action);
        ASSERT_TRUE(action) << s.action;
        EXPECT_EQ(action->model, s.model) << s.action;
        EXPECT_EQ(action->method, s.method) << s.action;
    }
    EXPECT_FALSE(split_gemini_action("gemini-2.5-pro"));

    struct Case {
        const char* body;
        std::uint64_t tokens;
    };
    const Case cases[] = {
        {R"({"a":"1234567"})", 4},           // 15 characters
        {R"({"a":"12345678"})", 4},          // 16
        {R"({"a":"123456789"})", 5},         // 17
        {"7", 1},                            // 1
        {R"({ "b" : 1,  "a" : [ 1 ] })", 4}, // {"a":[1],"b":1}: 15 once compact and sorted
        {R"({"a":"ééééééé"})", 4},           // a character outside ASCII counts as one
        {R"("")", 1},
    };
    for (const auto& c : cases) {
        auto body = parse_json(c.body);
        ASSERT_TRUE(body) << c.body;
        EXPECT_EQ(count_gemini_tokens(*body), c.tokens) << c.body;
    }
}

TEST(GeminiUpstream, WholeAnswer) {
    test::FakeService service;
    service.reply("POST", "/api/v1/chat/completions",
                  test::FakeReply::json(200, R"({"choices":[]})"));
    auto answer = fetch_upstream_answer(chat_request(service.origin(), false));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"choices":[]})");
    EXPECT_FALSE(answer->body_error);
    auto sent = service.requests_to("/api/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].body, R"({"messages":[],"model":"m","stream":false})");

    // Another status: the body is dropped.
    service.reply("POST", "/api/v1/chat/completions", test::FakeReply::json(429, R"({"e":1})"));
    answer = fetch_upstream_answer(chat_request(service.origin(), false));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 429);
    EXPECT_EQ(answer->body, "");

    // A body past the cap is not held.
    service.reply("POST", "/api/v1/chat/completions",
                  test::FakeReply::json(200, std::string(MAX_UPSTREAM_ANSWER_BYTES + 1, ' ')));
    answer = fetch_upstream_answer(chat_request(service.origin(), false));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body_error, "upstream answer larger than 33554432 bytes");
    EXPECT_LE(answer->body.size(), MAX_UPSTREAM_ANSWER_BYTES);
}

TEST(GeminiUpstream, PooledRequestsShareOneConnection) {
    test::FakeService service;
    service.reply("POST", "/api/v1/chat/completions", test::FakeReply::json(200, "{}"));
    auto request = chat_request(service.origin(), false);
    request.connection_pool = HttpConnectionPool::create().value();
    for (int i = 0; i < 3; ++i) {
        auto answer = fetch_upstream_answer(request);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_EQ(service.connection_count(), 1u);

    // A stream the client left is not put back: its connection is closed.
    test::FakeReply endless;
    endless.headers = {{"Content-Type", "text/event-stream"}};
    endless.chunks = std::vector<std::string>(500, content_event("x"));
    endless.chunk_delay = 10ms;
    service.reply("POST", "/api/v1/chat/completions", endless);
    auto stream = start_gemini_stream(request);
    ASSERT_TRUE(stream) << stream.error();
    std::string frame;
    ASSERT_EQ(stream->frames->receive(frame, 10s), FrameChannel::Receive::frame);
    stream->frames->close_receiver();
    service.reply("POST", "/api/v1/chat/completions", test::FakeReply::json(200, "{}"));
    ASSERT_TRUE(wait_until(
        [&] {
            auto answer = fetch_upstream_answer(request);
            return answer && answer->status == 200;
        },
        10s));
    EXPECT_EQ(service.connection_count(), 2u);
}

TEST(GeminiUpstream, StreamFramesStatusesAndFailures) {
    test::FakeService service;
    test::FakeReply streamed;
    streamed.headers = {{"Content-Type", "text/event-stream"}};
    streamed.status = 201;
    streamed.chunks = {content_event("a") + "data: {\"choices\":[{\"delta\":{\"cont",
                       "ent\":\"b\"}}]}\n", "\ndata: [DONE]\n\n"};
    service.reply("POST", "/api/v1/chat/completions", streamed);
    auto stream = start_gemini_stream(chat_request(service.origin(), true));
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->status, 201);
    ASSERT_TRUE(stream->frames);
    auto frames = drain(*stream->frames);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_NE(frames[0].find(R"({"text":"a"})"), std::string::npos);
    EXPECT_NE(frames[1].find(R"({"text":"b"})"), std::string::npos);
    EXPECT_NE(frames[2].find("usageMetadata"), std::string::npos);
    EXPECT_EQ(service.requests_to("/api/v1/chat/completions").at(0).body,
              R"({"messages":[],"model":"m","stream":true})");

    // A plain JSON answer to a stream request: the one whole-body frame.
    service.reply("POST", "/api/v1/chat/completions",
                  test::FakeReply::json(200, R"({"choices":[{"message":{"content":"all"}}]})"));
    stream = start_gemini_stream(chat_request(service.origin(), true));
    ASSERT_TRUE(stream);
    frames = drain(*stream->frames);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_NE(frames[0].find(R"({"text":"all"})"), std::string::npos);
    EXPECT_NE(frames[0].find("usageMetadata"), std::string::npos);

    // Another status gives no stream.
    service.reply("POST", "/api/v1/chat/completions", test::FakeReply::json(429, "{}"));
    stream = start_gemini_stream(chat_request(service.origin(), true));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 429);
    EXPECT_FALSE(stream->frames);

    // Nobody listening: no head at all.
    test::RefusedPort refused;
    stream = start_gemini_stream(chat_request(refused.origin(), true));
    EXPECT_FALSE(stream);
}

TEST(GeminiUpstream, UpstreamBreakEndsWithTheErrorFrame) {
    // The head promises more than is sent before the connection closes.
    RawUpstream upstream(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 100000\r\n\r\n",
        [](tcp::socket& socket) {
            boost::system::error_code ec;
            asio::write(socket, asio::buffer(content_event("a") + content_event("b")), ec);
            socket.close(ec);
        });
    auto stream = start_gemini_stream(chat_request(upstream.origin(), true));
    ASSERT_TRUE(stream) << stream.error();
    auto frames = drain(*stream->frames);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_NE(frames[1].find(R"({"text":"b"})"), std::string::npos);
    EXPECT_TRUE(frames[2].starts_with(R"(data: {"error":{"message":"stream failed: )"))
        << frames[2];
}

TEST(GeminiUpstream, SlowReaderStopsTheUpstreamRead) {
    // Far more than the loopback socket buffers can hold, so an upstream that is read without
    // pause can finish, and one that is not read stalls.
    const std::string event = content_event(std::string(16 * 1024, 'x'));
    const std::size_t events = (32u << 20) / event.size();
    std::atomic<std::size_t> written{0};
    std::atomic<bool> stalled{false};
    RawUpstream upstream(SSE_HEAD, [&](tcp::socket& socket) {
        socket.non_blocking(true);
        for (std::size_t i = 0; i < events; ++i) {
            std::size_t offset = 0;
            while (offset < event.size()) {
                boost::system::error_code ec;
                std::size_t n = socket.write_some(
                    asio::buffer(event.data() + offset, event.size() - offset), ec);
                if (ec == asio::error::would_block) {
                    pollfd pfd{socket.native_handle(), POLLOUT, 0};
                    if (::poll(&pfd, 1, 500) == 0) {
                        stalled = true;
                    }
                    continue;
                }
                if (ec) {
                    return;
                }
                offset += n;
                written += n;
            }
        }
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        peer_closed(socket, 10s);
    });
    auto stream = start_gemini_stream(chat_request(upstream.origin(), true));
    ASSERT_TRUE(stream) << stream.error();

    // Nobody reads: the channel fills to its bound and the upstream writer stalls.
    // A busy machine can make one poll of the writer time out before the channel is full, so
    // wait for both: the bound reached and the writer stalled.
    ASSERT_TRUE(wait_until(
        [&] { return stalled.load() && stream->frames->queued() == STREAM_CHANNEL_CAPACITY; },
        60s));
    EXPECT_LT(written.load(), events * event.size() / 2);

    // Reading again lets everything through, in order and complete.
    auto frames = drain(*stream->frames, 120s);
    ASSERT_EQ(frames.size(), events + 1);
    EXPECT_NE(frames.back().find("usageMetadata"), std::string::npos);
}

TEST(GeminiUpstream, ClientLeavingDropsTheUpstreamRequest) {
    for (bool upstream_silent : {false, true}) {
        std::atomic<bool> hung_up{false};
        RawUpstream upstream(SSE_HEAD, [&](tcp::socket& socket) {
            boost::system::error_code ec;
            asio::write(socket, asio::buffer(content_event("first")), ec);
            if (upstream_silent) {
                // Nothing more to read for the gateway: it has to notice on its own.
                hung_up = peer_closed(socket, 20s);
                return;
            }
            for (int i = 0; i < 2000 && !ec; ++i) {
                std::this_thread::sleep_for(10ms);
                asio::write(socket, asio::buffer(content_event("more")), ec);
            }
            hung_up = static_cast<bool>(ec);
        });
        auto stream = start_gemini_stream(chat_request(upstream.origin(), true));
        ASSERT_TRUE(stream) << stream.error();
        std::string frame;
        ASSERT_EQ(stream->frames->receive(frame, 10s), FrameChannel::Receive::frame);
        stream->frames->close_receiver();
        EXPECT_TRUE(wait_until([&] { return hung_up.load(); }, 20s))
            << (upstream_silent ? "silent upstream" : "streaming upstream");
    }
}

} // namespace
} // namespace kavrel::proxy
