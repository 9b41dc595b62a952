// The model service the gateway benchmarks run against: one fake on loopback, plain or TLS, that
// answers chat completions and Anthropic Messages (by the path asked) the way the benchmarks need:
//   - a model "frames-{n}-{gap µs}" streams n events that far apart (whatever "stream" says), and
//     the time each one was written is kept for the client (send_times);
//   - any other model with "stream":true streams STREAM_EVENTS events at once;
//   - a model "leave-flowing" or "leave-stalled" sends one event, then more every 10 ms or none,
//     until the other side closes the connection, and keeps that moment (take_gone_at);
//   - anything else gets a small JSON answer, and so does a body over LARGE_REQUEST, which is
//     read and dropped unparsed so that the memory measured is the gateway's alone.
// Each event carries the mark "#{index}|" that EventMarks finds. A thread serves each connection;
// every one has ended when the fake is destroyed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <poll.h>
#include <sys/socket.h>

#include "bench_support.h"
#include "lib/json.h"

namespace kavrel::bench {

// A certificate chain and its private key (PEM) for the TLS form.
struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;
};

class FakeModelService {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int STREAM_EVENTS = 10;
    static constexpr std::size_t LARGE_REQUEST = 1 << 20;

    explicit FakeModelService(const TlsIdentity* tls = nullptr)
        : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        if (tls != nullptr) {
            m_tls.emplace(TlsContext::tls_server);
            m_tls->use_certificate_chain(boost::asio::buffer(tls->certificate_pem));
            m_tls->use_private_key(boost::asio::buffer(tls->key_pem), TlsContext::pem);
        }
        m_thread = std::thread([this] { accept_loop(); });
    }
    ~FakeModelService() {
        m_stopping = true;
        // Closing the acceptor does not wake a blocking accept; a connection does.
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
        m_acceptor.close(ec);
        // Every connection's thread ends before the object it uses goes.
        std::vector<std::thread> serving;
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_open) {
                ::shutdown(fd, SHUT_RDWR);
            }
            serving.swap(m_serving);
        }
        for (auto& thread : serving) {
            thread.join();
        }
    }
    FakeModelService(const FakeModelService&) = delete;
    FakeModelService& operator=(const FakeModelService&) = delete;

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::string origin() const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
    }
    // Connections accepted so far.
    std::size_t connections() const { return m_connections; }
    // Send times of the events of the latest "frames-" stream.
    std::vector<Clock::time_point> send_times() {
        std::lock_guard lock(m_mutex);
        return m_send_times;
    }
    // When the latest "leave-" answer saw its client close; unset until then.
    std::optional<Clock::time_point> take_gone_at() {
        std::lock_guard lock(m_mutex);
        auto at = m_gone_at;
        m_gone_at.reset();
        return at;
    }

private:
    using tcp = boost::asio::ip::tcp;
    using TlsContext = boost::asio::ssl::context;
    using TlsStream = boost::asio::ssl::stream<tcp::socket>;

    // The answer's form: chat completions, or Anthropic Messages.
    enum class Dialect { chat, messages };

    void accept_loop() {
        while (!m_stopping) {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stopping) {
                return;
            }
            ++m_connections;
            std::lock_guard lock(m_mutex);
            const int fd = socket.native_handle();
            m_open.push_back(fd);
            m_serving.emplace_back([this, fd, socket = std::move(socket)]() mutable {
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                if (!m_tls) {
                    serve(socket);
                } else {
                    TlsStream stream(std::move(socket), *m_tls);
                    stream.handshake(TlsStream::server, ignored);
                    if (!ignored) {
                        serve(stream);
                    }
                    std::lock_guard lock(m_mutex);
                    std::erase(m_open, fd);
                    stream.next_layer().close(ignored);
                    return;
                }
                std::lock_guard lock(m_mutex);
                std::erase(m_open, fd);
                socket.close(ignored);
            });
        }
    }

    template <typename Stream> void serve(Stream& stream) {
        boost::asio::streambuf buffer;
        for (;;) {
            auto head = read_request_head(stream, buffer);
            if (!head) {
                return;
            }
            Dialect dialect = head->target.find("/messages") != std::string::npos
                                  ? Dialect::messages
                                  : Dialect::chat;
            if (head->length > LARGE_REQUEST) {
                if (!drop_body(stream, buffer, head->length) || !answer_small(stream, dialect)) {
                    return;
                }
                continue;
            }
            auto body = read_request_body(stream, buffer, head->length);
            if (!body) {
                return;
            }
            auto request = parse_json(*body);
            if (!request || !request->is_object()) {
                return;
            }
            const auto model = request->value("model", std::string());
            bool ok = true;
            int events = 0;
            int gap_us = 0;
            if (model.starts_with("leave-")) {
                answer_until_gone(stream, dialect, model == "leave-flowing");
                return;
            }
            if (std::sscanf(model.c_str(), "frames-%d-%d", &events, &gap_us) == 2) {
                ok = answer_stream(stream, dialect, events, gap_us, true);
            } else if (request->value("stream", false)) {
                ok = answer_stream(stream, dialect, STREAM_EVENTS, 0, false);
            } else {
                ok = answer_small(stream, dialect);
            }
            if (!ok) {
                return;
            }
        }
    }

    template <typename Stream>
    static bool drop_body(Stream& stream, boost::asio::streambuf& buffer, std::size_t length) {
        boost::system::error_code ec;
        std::size_t left = length;
        while (left > 0 && !ec) {
            std::size_t taken = std::min(left, buffer.size());
            buffer.consume(taken);
            left -= taken;
            if (left > 0) {
                buffer.commit(stream.read_some(buffer.prepare(64 * 1024), ec));
            }
        }
        return !ec;
    }

    // The mark "#{index}|" that EventMarks finds.
    static std::string mark(int index) {
        std::string text(1, '#');
        text += std::to_string(index);
        text += '|';
        return text;
    }

    static std::string event(Dialect dialect, std::string_view text) {
        if (dialect == Dialect::chat) {
            return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                   std::string(text) + "\"}}]}\n\n";
        }
        return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
               "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
               std::string(text) + "\"}}\n\n";
    }

    template <typename Stream> static bool answer_small(Stream& stream, Dialect dialect) {
        static const auto reply_with = [](std::string body) {
            return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        static const std::string chat = reply_with(
            R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
            R"("finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":1}})");
        static const std::string messages =
            reply_with(R"({"id":"msg_01","type":"message","role":"assistant","model":"bench",)"
                       R"("content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn",)"
                       R"("usage":{"input_tokens":12,"output_tokens":1}})");
        boost::system::error_code ec;
        boost::asio::write(stream, boost::asio::buffer(dialect == Dialect::chat ? chat : messages),
                           ec);
        return !ec;
    }

    template <typename Stream>
    bool answer_stream(Stream& stream, Dialect dialect, int events, int gap_us, bool keep_times) {
        boost::system::error_code ec;
        boost::asio::write(stream, boost::asio::buffer(STREAM_HEAD), ec);
        std::vector<Clock::time_point> times;
        times.reserve(static_cast<std::size_t>(std::max(events, 0)));
        auto next = Clock::now();
        for (int i = 0; i < events && !ec; ++i) {
            while (gap_us > 0 && Clock::now() < next) {
                // Busy-wait: sleeping would add the scheduler's wake-up time to the gap.
            }
            next += std::chrono::microseconds(gap_us);
            std::string framed = chunk(event(dialect, mark(i)));
            if (keep_times) {
                times.push_back(Clock::now());
            }
            boost::asio::write(stream, boost::asio::buffer(framed), ec);
        }
        if (keep_times) {
            // Kept before the end goes out, so the client finds them once its stream has ended.
            std::lock_guard lock(m_mutex);
            m_send_times = std::move(times);
        }
        std::string tail =
            dialect == Dialect::chat
                ? "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                  "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":" +
                      std::to_string(events) + "}}\n\ndata: [DONE]\n\n"
                : "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
        boost::asio::write(stream, boost::asio::buffer(chunk(tail) + "0\r\n\r\n"), ec);
        return !ec;
    }

    template <typename Stream>
    void answer_until_gone(Stream& stream, Dialect dialect, bool flowing) {
        const std::string one = event(dialect, "x");
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Content-Length: 100000000\r\n\r\n" +
                            one;
        boost::system::error_code ec;
        boost::asio::write(stream, boost::asio::buffer(reply), ec);
        while (!ec) {
            pollfd watch{stream.lowest_layer().native_handle(), POLLIN, 0};
            if (::poll(&watch, 1, flowing ? 10 : -1) > 0) {
                char scratch[256];
                if (stream.read_some(boost::asio::buffer(scratch), ec) == 0 || ec) {
                    break;
                }
                continue;
            }
            boost::asio::write(stream, boost::asio::buffer(one), ec);
        }
        std::lock_guard lock(m_mutex);
        m_gone_at = Clock::now();
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::optional<TlsContext> m_tls;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_connections{0};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_send_times;
    std::optional<Clock::time_point> m_gone_at;
    std::vector<int> m_open;            // connections being served
    std::vector<std::thread> m_serving; // their threads
};

} // namespace kavrel::bench
