// The gateway's HTTP/1.1 server on Boost.Beast: an accept loop and one coroutine per connection,
// all on the server's own I/O thread. A blocking handler runs on a thread of its own (it may block
// on the credential store and on upstream HTTP); the connection's coroutine waits for it without
// holding a worker thread, and its streamed reply is written chunk by chunk through the I/O
// thread, one piece at a time, so nothing piles up in memory. An asynchronous handler runs on the
// I/O thread itself, with its upstream transfers on the same thread's HTTP loop: a relayed request
// then crosses no thread at all.
#include "proxy/gateway_server.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "lib/runtime.h"
#include "lib/runtime_asio.h"
#include "platform/platform.h"
#include "proxy/guard.h"

namespace kavrel::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

constexpr std::size_t HEADER_LIMIT = 64 * 1024;
// A request body from this size on is large: the memory it took is given back afterwards.
constexpr std::size_t LARGE_BODY_BYTES = 1 << 20;

// Beast 1.74 speaks boost::string_view.
std::string_view sv(beast::string_view text) {
    return {text.data(), text.size()};
}

auto with_error(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

} // namespace

// ---- the listener --------------------------------------------------------------------------

// The server's sockets all live on one I/O thread of its own: requests arrive and replies leave
// without handing work between threads of a pool, which on a loopback relay costs more than the
// work itself. Handlers, which block, run on threads of their own (see run_on_thread).
struct ListenerImpl {
    ListenerImpl() : io(std::make_shared<asio::io_context>(1)), acceptor(*io) {}
    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    // The upstream client of the asynchronous handlers, on the same thread.
    std::shared_ptr<HttpLoop> http;
};

GatewayListener::GatewayListener(std::unique_ptr<ListenerImpl> impl) : m_impl(std::move(impl)) {}
GatewayListener::GatewayListener(GatewayListener&&) noexcept = default;
GatewayListener& GatewayListener::operator=(GatewayListener&&) noexcept = default;
GatewayListener::~GatewayListener() = default;

std::uint16_t GatewayListener::port() const {
    error_code ec;
    auto endpoint = m_impl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

Result<GatewayListener> bind_gateway_listener(std::uint16_t port) {
    auto impl = std::make_unique<ListenerImpl>();
    auto& acceptor = impl->acceptor;
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) {
        // On POSIX systems SO_REUSEADDR lets the bind reuse a port whose earlier connections are
        // still in TIME_WAIT (a restart right after the gateway closed connections); it never
        // lets a second socket listen on a port that one already listens on. SO_REUSEPORT, which
        // would share the port, is not set.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail(ec.message());
    }
    auto http = HttpLoop::create(*impl->io);
    if (!http) {
        return fail(http.error());
    }
    impl->http = std::move(*http);
    return GatewayListener(std::move(impl));
}

// ---- streamed replies ----------------------------------------------------------------------

struct ReplyStreamImpl {
    ReplyStreamImpl(beast::tcp_stream& stream, std::chrono::milliseconds write_timeout,
                    unsigned version, bool keep_alive)
        : stream(stream), executor(stream.get_executor()), write_timeout(write_timeout),
          version(version), keep_alive(keep_alive) {}

    beast::tcp_stream& stream; // owned by the connection, which outlives the handler
    asio::any_io_executor executor;
    tcp::socket& socket() { return stream.socket(); }
    std::chrono::milliseconds write_timeout;
    unsigned version; // the request's: 10 or 11
    bool keep_alive;  // the connection stays open after this reply
    std::atomic<bool> gone{false};
    bool watching = false; // strand only
    bool started = false;  // handler thread only
    bool finished = false; // handler thread only
    bool bodiless = false; // handler thread only: the status allows no body
    std::mutex listeners_mutex;
    std::vector<std::function<void()>> gone_listeners;

    // The client has left: tell everyone who asked, once.
    void mark_gone() {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(listeners_mutex);
            if (gone.exchange(true)) {
                return;
            }
            listeners.swap(gone_listeners);
        }
        for (auto& listener : listeners) {
            listener();
        }
    }

    void when_gone(std::function<void()> listener) {
        {
            std::lock_guard lock(listeners_mutex);
            if (!gone) {
                gone_listeners.push_back(std::move(listener));
                return;
            }
        }
        listener();
    }

    // Runs `write` (which starts one asynchronous write and calls its argument when done) on the
    // connection's strand and waits for the outcome on the calling thread.
    template <typename StartWrite> bool blocking_write(StartWrite start_write) {
        if (gone) {
            return false;
        }
        std::promise<bool> done;
        auto outcome = done.get_future();
        asio::post(executor, [&] {
            stream.expires_after(write_timeout);
            start_write([&](error_code ec) { done.set_value(!ec); });
        });
        bool ok = outcome.get();
        if (!ok) {
            mark_gone();
        }
        return ok;
    }
};

namespace {

// Notices a client that closes its connection while its request is being handled, without
// consuming anything it may have sent ahead (a pipelined request stops the watch instead). The
// socket is in non-blocking mode, so the peek below never waits.
template <typename Impl> void watch_for_close(const std::shared_ptr<Impl>& impl) {
    impl->watching = true;
    impl->socket().async_wait(tcp::socket::wait_read, [impl](error_code ec) {
        if (!impl->watching || ec == asio::error::operation_aborted) {
            return;
        }
        if (!ec) {
            char byte = 0;
            impl->socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // A stale readiness report: nothing has happened, keep watching.
                watch_for_close(impl);
                return;
            }
        }
        impl->watching = false;
        // End of stream or a connection error: the client is gone. Data waiting to be read is a
        // live client's next request.
        if (ec) {
            impl->mark_gone();
        }
    });
}

// The wait itself stays: it ends with the connection's next read (or its close) and then does
// nothing, which costs less than cancelling it now.
template <typename Impl> void stop_watching(const std::shared_ptr<Impl>& impl) {
    impl->watching = false;
}

unsigned reply_status(int status) {
    return status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u;
}

// Bytes waiting for the client beyond which a producer is asked to pause.
constexpr std::size_t CONGESTED_BYTES = 64 * 1024;

// The head of a reply as it goes on the wire.
std::string head_text(http::response<http::empty_body>& head) {
    http::response_serializer<http::empty_body> serializer(head);
    std::string out;
    error_code ec;
    while (!ec && !serializer.is_header_done()) {
        serializer.next(ec, [&](error_code&, const auto& buffers) {
            for (auto buffer : beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(buffer.data()), buffer.size());
            }
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return out;
}

// The head of a streamed reply; sets whether the status allows a body.
http::response<http::empty_body> stream_head(int status, const HttpHeaders& headers,
                                             unsigned version, bool keep_alive, bool& bodiless) {
    http::response<http::empty_body> head;
    head.version(version);
    head.result(reply_status(status));
    for (const auto& [name, value] : headers) {
        head.insert(name, value);
    }
    bodiless = !status_has_body(static_cast<int>(reply_status(status)));
    if (bodiless) {
        // The head is the whole reply.
        head.keep_alive(keep_alive);
    } else if (version < 11) {
        // No chunks for HTTP/1.0: the body runs until the connection closes.
        head.keep_alive(false);
    } else {
        head.keep_alive(keep_alive);
        head.chunked(true);
    }
    return head;
}

} // namespace

bool status_has_body(int status) {
    return status >= 200 && status != 204 && status != 304;
}

ReplyStream::ReplyStream(std::shared_ptr<ReplyStreamImpl> impl) : m_impl(std::move(impl)) {}

bool ReplyStream::start(int status, const HttpHeaders& headers) {
    if (m_impl->started) {
        return !m_impl->gone;
    }
    m_impl->started = true;
    auto head = stream_head(status, headers, m_impl->version, m_impl->keep_alive, m_impl->bodiless);
    http::response_serializer<http::empty_body> serializer(head);
    return m_impl->blocking_write([&](auto done) {
        http::async_write_header(m_impl->stream, serializer,
                                 [done](error_code ec, std::size_t) { done(ec); });
    });
}

bool ReplyStream::write(std::string_view piece) {
    if (!m_impl->started || m_impl->finished) {
        return false;
    }
    if (piece.empty() || m_impl->bodiless) {
        return !m_impl->gone;
    }
    if (m_impl->version < 11) {
        return m_impl->blocking_write([&](auto done) {
            asio::async_write(m_impl->stream, asio::buffer(piece.data(), piece.size()),
                              [done](error_code ec, std::size_t) { done(ec); });
        });
    }
    auto chunk = http::make_chunk(asio::buffer(piece.data(), piece.size()));
    return m_impl->blocking_write([&](auto done) {
        asio::async_write(m_impl->stream, chunk, [done](error_code ec, std::size_t) { done(ec); });
    });
}

bool ReplyStream::finish() {
    if (!m_impl->started || m_impl->finished) {
        return false;
    }
    m_impl->finished = true;
    if (m_impl->bodiless || m_impl->version < 11) {
        // Nothing to send: the head was the whole reply, or the closing connection ends it.
        return !m_impl->gone;
    }
    auto last = http::make_chunk_last();
    return m_impl->blocking_write([&](auto done) {
        asio::async_write(m_impl->stream, last, [done](error_code ec, std::size_t) { done(ec); });
    });
}

bool ReplyStream::started() const {
    return m_impl->started;
}

bool ReplyStream::finished() const {
    return m_impl->finished;
}

bool ReplyStream::client_gone() const {
    return m_impl->gone;
}

void ReplyStream::when_gone(std::function<void()> callback) {
    m_impl->when_gone(std::move(callback));
}

// ---- asynchronous replies ------------------------------------------------------------------

// Everything here runs on the I/O thread.
struct AsyncReplyImpl : std::enable_shared_from_this<AsyncReplyImpl> {
    AsyncReplyImpl(beast::tcp_stream& stream, std::shared_ptr<HttpLoop> http,
                   std::chrono::milliseconds write_timeout, unsigned version, bool keep_alive,
                   std::function<void()> off_loop_probe)
        : stream(&stream), sock(stream.socket()), executor(stream.get_executor()),
          http(std::move(http)), write_timeout(write_timeout), version(version),
          keep_alive(keep_alive), off_loop_probe(std::move(off_loop_probe)) {}

    beast::tcp_stream* stream; // null once the request is over
    tcp::socket& sock;         // for the close watch, which ends before the connection does
    asio::any_io_executor executor;
    std::shared_ptr<HttpLoop> http;
    std::chrono::milliseconds write_timeout;
    unsigned version;
    bool keep_alive;
    bool watching = false;
    bool gone = false;
    bool started = false;
    bool bodiless = false;
    bool ended = false;    // the handler has ended the request
    bool finished = false; // ... with its body complete
    std::optional<GatewayReply> whole;
    std::string pending;   // bytes for the next write
    std::string in_flight; // bytes of the write under way
    bool writing = false;
    bool flush_due = false; // a flush waits for the end of the upstream's turn
    std::vector<std::function<void()>> gone_listeners;
    std::vector<std::function<void()>> drained_listeners;
    bool over = false;                     // the connection may go on (or close)
    std::function<void(bool now)> on_over; // resumes the connection's coroutine
    std::function<void()> off_loop_probe;

    tcp::socket& socket() { return sock; }

    void mark_gone() {
        if (gone) {
            return;
        }
        gone = true;
        drained_listeners.clear();
        auto listeners = std::move(gone_listeners);
        gone_listeners.clear();
        for (auto& listener : listeners) {
            listener();
        }
        settle();
    }

    // Hands the connection back once the request is over: ended and written, or the client gone.
    // After the last write (`from_write`) the connection goes on at once; from anywhere else (a
    // handler inside the upstream client's turn, for one) on the loop's next turn.
    void settle(bool from_write = false) {
        if (over || (!gone && (!ended || writing || flush_due || !pending.empty()))) {
            return;
        }
        over = true;
        stream = nullptr;
        gone_listeners.clear();
        drained_listeners.clear();
        if (on_over) {
            auto resume = std::move(on_over);
            on_over = nullptr;
            resume(from_write);
        }
    }

    void queue(std::string_view bytes) {
        pending.append(bytes);
        if (writing || flush_due) {
            return;
        }
        // What the upstream's turn produces (a head, a body, its end) leaves in one write.
        flush_due = true;
        http->after_turn([self = shared_from_this()] {
            self->flush_due = false;
            if (!self->writing && !self->gone && self->stream != nullptr &&
                !self->pending.empty()) {
                self->flush();
            } else {
                self->settle();
            }
        });
    }

    void flush() {
        in_flight.swap(pending);
        pending.clear();
        writing = true;
        stream->expires_after(write_timeout);
        asio::async_write(
            *stream, asio::buffer(in_flight),
            [self = shared_from_this()](error_code ec, std::size_t) { self->wrote(ec); });
    }

    void wrote(error_code ec) {
        writing = false;
        in_flight.clear();
        if (ec || gone) {
            mark_gone();
            return;
        }
        if (!pending.empty()) {
            flush();
            return;
        }
        auto listeners = std::move(drained_listeners);
        drained_listeners.clear();
        for (auto& listener : listeners) {
            listener();
        }
        settle(true);
    }
};

AsyncReply::AsyncReply(std::shared_ptr<AsyncReplyImpl> impl) : m_impl(std::move(impl)) {}

void AsyncReply::respond(GatewayReply reply) const {
    if (m_impl->ended) {
        return;
    }
    if (m_impl->started) {
        abort();
        return;
    }
    m_impl->whole = std::move(reply);
    m_impl->ended = true;
    m_impl->settle();
}

bool AsyncReply::start(int status, const HttpHeaders& headers) const {
    auto& impl = *m_impl;
    if (impl.started || impl.ended || impl.gone) {
        return !impl.gone && !impl.ended;
    }
    impl.started = true;
    auto head = stream_head(status, headers, impl.version, impl.keep_alive, impl.bodiless);
    impl.queue(head_text(head));
    return true;
}

bool AsyncReply::write(std::string_view piece) const {
    auto& impl = *m_impl;
    if (!impl.started || impl.ended || impl.gone) {
        return false;
    }
    if (piece.empty() || impl.bodiless) {
        return true;
    }
    if (impl.version < 11) {
        impl.queue(piece);
        return true;
    }
    char size[24];
    int length = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    impl.pending.append(size, static_cast<std::size_t>(length));
    impl.pending.append(piece);
    impl.queue("\r\n");
    return true;
}

void AsyncReply::finish() const {
    auto& impl = *m_impl;
    if (impl.ended) {
        return;
    }
    if (!impl.started) {
        // Nothing was sent: the reply is cut off before its head.
        abort();
        return;
    }
    impl.ended = true;
    impl.finished = true;
    if (!impl.gone && !impl.bodiless && impl.version >= 11) {
        impl.queue("0\r\n\r\n");
    }
    impl.settle();
}

void AsyncReply::abort() const {
    if (m_impl->ended) {
        return;
    }
    m_impl->ended = true;
    m_impl->settle();
}

bool AsyncReply::started() const {
    return m_impl->started;
}

bool AsyncReply::congested() const {
    return m_impl->pending.size() + m_impl->in_flight.size() > CONGESTED_BYTES;
}

void AsyncReply::when_drained(std::function<void()> callback) const {
    auto& impl = *m_impl;
    if (impl.gone) {
        return;
    }
    if (!impl.writing && impl.pending.empty()) {
        callback();
        return;
    }
    impl.drained_listeners.push_back(std::move(callback));
}

bool AsyncReply::client_gone() const {
    return m_impl->gone;
}

void AsyncReply::when_gone(std::function<void()> callback) const {
    if (m_impl->gone) {
        callback();
        return;
    }
    if (!m_impl->over) {
        m_impl->gone_listeners.push_back(std::move(callback));
    }
}

HttpLoop& AsyncReply::http() const {
    return *m_impl->http;
}

void AsyncReply::run_off_loop(std::function<void()> work, std::function<void()> then) const {
    runtime::spawn_thread([work = std::move(work), then = std::move(then),
                           executor = m_impl->executor, probe = m_impl->off_loop_probe]() mutable {
        if (probe) {
            probe();
        }
        work();
        asio::post(executor, std::move(then));
    });
}

// ---- connections ---------------------------------------------------------------------------

namespace {

struct ServerShared {
    GatewayRouter router;
    ServerOptions options;
    std::shared_ptr<HttpLoop> http;
};

// What the accept loop knows of one open connection, to pick one to close when the bound is
// reached. The phase is written on the connection's strand and read on the listener's.
struct ConnectionSlot {
    enum Phase : int { waiting, receiving, busy };
    std::atomic<int> phase{waiting};
    std::atomic<std::chrono::steady_clock::rep> since{0};
    asio::any_io_executor executor;      // the connection's strand
    beast::tcp_stream* stream = nullptr; // connection's strand only; null once it has ended

    void enter(Phase next) {
        since = std::chrono::steady_clock::now().time_since_epoch().count();
        phase = next;
    }
};

GatewayReply plain_reply(int status, std::string body = {}, std::string content_type = {});

GatewayReply too_large_reply() {
    return plain_reply(413, "Failed to buffer the request body: length limit exceeded",
                       "text/plain; charset=utf-8");
}

GatewayReply plain_reply(int status, std::string body, std::string content_type) {
    GatewayReply reply;
    reply.status = status;
    if (!content_type.empty()) {
        reply.headers.emplace_back("Content-Type", std::move(content_type));
    }
    reply.body = std::move(body);
    return reply;
}

asio::awaitable<bool> send_reply(beast::tcp_stream& stream, const GatewayReply& reply,
                                 unsigned version, bool keep_alive,
                                 std::chrono::milliseconds timeout) {
    http::response<http::string_body> response;
    response.version(version);
    response.result(reply_status(reply.status));
    for (const auto& [name, value] : reply.headers) {
        response.insert(name, value);
    }
    // A status without a body goes out without one, whatever the handler wrote.
    if (status_has_body(static_cast<int>(response.result_int()))) {
        response.body() = reply.body;
    }
    response.keep_alive(keep_alive);
    response.prepare_payload();
    error_code ec;
    stream.expires_after(timeout);
    co_await http::async_write(stream, response, with_error(ec));
    co_return !ec;
}

void close_connection(beast::tcp_stream& stream) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
}

// A request the client sent wrongly, as opposed to a connection that ended or timed out.
bool is_malformed(const error_code& ec) {
    static const auto& http_errors = make_error_code(http::error::bad_chunk).category();
    return ec.category() == http_errors && ec != http::error::end_of_stream &&
           ec != http::error::partial_message && ec != http::error::need_more;
}

// The request as the guard and the handlers see it, from its head; the body comes later.
GatewayRequest to_gateway_request(const http::request<http::string_body>& message,
                                  std::string param) {
    GatewayRequest request;
    request.method = std::string(sv(message.method_string()));
    std::string_view target = sv(message.target());
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
    }
    request.param = std::move(param);
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(sv(field.name_string())),
                                     std::string(sv(field.value())));
    }
    return request;
}

// One routed request, handled on a thread of its own. Everything the thread touches lives here,
// shared between the connection's coroutine and the thread.
struct HandlerJob {
    const GatewayRoute* route = nullptr;
    GatewayRequest request;
    std::shared_ptr<ReplyStreamImpl> impl;
    // The whole reply, unless the handler streamed; then `finished` says whether the streamed
    // body ended properly.
    GatewayReply reply;
    bool streamed = false;
    bool finished = false;

    void run() {
        ReplyStream reply_stream(impl);
        const bool large = request.body.size() >= LARGE_BODY_BYTES;
        try {
            reply = handle_routed(*route, request, reply_stream);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[proxy] handler failed: %s\n", e.what());
            reply = gateway_error_response(500, "internal gateway error");
        } catch (...) {
            reply = gateway_error_response(500, "internal gateway error");
        }
        streamed = reply_stream.started();
        finished = reply_stream.finished() && !reply_stream.client_gone();
        if (large) {
            // What a large request took (its body, its parsing) is not kept for the next one.
            request = GatewayRequest{};
            platform::release_free_memory();
        }
    }
};

// Runs the job on a thread of its own and resumes the awaiting coroutine on its own executor
// when it is done, so that a handler blocking for minutes holds no worker of the runtime.
// Deliberately not a coroutine itself: GCC 12 mishandles class-type arguments passed by value to
// coroutines, so only the shared pointer travels.
asio::awaitable<void> run_on_thread(const std::shared_ptr<HandlerJob>& job) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [job](auto handler) {
            // A reused thread: creating and ending one per request costs more than the request.
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            runtime::spawn_thread([job, resume] {
                job->run();
                auto executor = asio::get_associated_executor(*resume);
                asio::post(executor, std::move(*resume));
            });
        },
        asio::use_awaitable);
}

// Waits until an asynchronous handler's request is over.
asio::awaitable<void> reply_over(const std::shared_ptr<AsyncReplyImpl>& impl) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [impl](auto handler) {
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            auto go = [resume](bool now) {
                auto executor = asio::get_associated_executor(*resume);
                if (now) {
                    asio::dispatch(executor, std::move(*resume));
                } else {
                    asio::post(executor, std::move(*resume));
                }
            };
            if (impl->over) {
                go(false);
            } else {
                impl->on_over = std::move(go);
            }
        },
        asio::use_awaitable);
}

// Runs an asynchronous handler; a stray exception becomes the error reply, or cuts off a reply
// that has started.
void start_async_handler(const GatewayRoute& route, GatewayRequest request,
                         const std::shared_ptr<AsyncReplyImpl>& impl) {
    AsyncReply reply(impl);
    try {
        handle_routed_async(route, std::move(request), reply);
        return;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[proxy] handler failed: %s\n", e.what());
    } catch (...) {
    }
    if (reply.started()) {
        reply.abort();
    } else {
        reply.respond(gateway_error_response(500, "internal gateway error"));
    }
}

// Forgets the connection's stream when the connection ends, so nobody closes it afterwards.
struct SlotRelease {
    ConnectionSlot& slot;
    ~SlotRelease() { slot.stream = nullptr; }
};

// A connection closed while its client may still be sending (a body that was refused or never
// read) is drained before it closes, as web servers do: closing a socket with unread input sends
// a reset, which can reach the client before the reply it has not read yet and destroy it there.
// The reply is out and the sending side shut; input is read and dropped until the client closes,
// goes quiet, or the time or amount below is used up.
constexpr auto LINGER_TIME = std::chrono::seconds(5);
constexpr auto LINGER_QUIET = std::chrono::seconds(1);
constexpr std::size_t LINGER_BYTES = 2 * GATEWAY_BODY_LIMIT;

asio::awaitable<void> linger_close(beast::tcp_stream& stream, ConnectionSlot& slot) {
    // A connection that only drains may be closed at once to make room for a newcomer.
    slot.enter(ConnectionSlot::waiting);
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    const auto deadline = std::chrono::steady_clock::now() + LINGER_TIME;
    std::vector<char> scratch(64 * 1024);
    std::size_t drained = 0;
    while (!ec && drained < LINGER_BYTES) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        stream.expires_after(std::min<std::chrono::milliseconds>(left, LINGER_QUIET));
        drained += co_await stream.async_read_some(asio::buffer(scratch), with_error(ec));
    }
    stream.close();
}

// Serves one connection: requests one after another (keep-alive) until the client closes, a
// request fails to parse, a time limit passes or a reply must end the connection. The guard
// decides on the head; only an admitted request's body is read.
asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const ServerShared> shared,
                                       std::shared_ptr<ConnectionSlot> slot) {
    const auto& options = shared->options;
    const auto& router = shared->router;
    beast::tcp_stream stream(std::move(socket));
    slot->stream = &stream;
    SlotRelease release{*slot};
    // Only the close watch uses a synchronous call (a peek), which must never block.
    error_code ignored;
    stream.socket().non_blocking(true, ignored);
    beast::flat_buffer buffer;
    bool fresh = true;
    for (;;) {
        error_code ec;
        slot->enter(ConnectionSlot::waiting);
        if (buffer.size() == 0) {
            // The first byte of the next request. A kept-open connection may wait for it as long
            // as the idle limit allows; a new one has sent its request at once, or never will.
            stream.expires_after(fresh ? options.head_timeout : options.idle_timeout);
            std::size_t received =
                co_await stream.async_read_some(buffer.prepare(4096), with_error(ec));
            buffer.commit(received);
            if (ec) {
                close_connection(stream);
                co_return;
            }
        }
        fresh = false;
        slot->enter(ConnectionSlot::receiving);

        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        // Routing comes before the body limit: the limit is set once the route is known. (Not
        // boost::none: Beast 1.74 compares a Content-Length against an empty limit as "over".)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // A head that has arrived whole is parsed at once, without another turn of the loop.
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec == http::error::need_more) {
            ec = {};
            stream.expires_after(options.head_timeout);
            co_await http::async_read_header(stream, buffer, parser, with_error(ec));
        }

        GatewayReply reply;
        unsigned version = 11;
        // A body this server did not read would be taken for the next request: such a reply
        // ends the connection, after draining what the client still sends.
        bool close_after = true;
        bool unread_input = true;
        if (ec == http::error::header_limit) {
            reply = plain_reply(431);
        } else if (ec) {
            if (!is_malformed(ec)) {
                // The client went away or took too long: nobody to answer.
                close_connection(stream);
                co_return;
            }
            reply = plain_reply(400);
        } else {
            auto& message = parser.get();
            // HTTP/1.0 clients get 1.0 replies, and their connection closes after each one.
            version = message.version() < 11 ? 10 : 11;
            std::string_view target = sv(message.target());
            auto path = target.substr(0, target.find('?'));
            auto match = match_route(router, sv(message.method_string()), path);
            unread_input = !parser.is_done();
            close_after = !message.keep_alive() || version < 11 || unread_input;
            switch (match.kind) {
            case RouteMatch::Kind::not_found:
                reply = plain_reply(404);
                break;
            case RouteMatch::Kind::method_not_allowed:
                reply = plain_reply(405);
                break;
            case RouteMatch::Kind::bad_parameter:
                reply = plain_reply(400, "Invalid URL: the path parameter is not valid UTF-8",
                                    "text/plain; charset=utf-8");
                break;
            case RouteMatch::Kind::found:
                break;
            }
            const bool reads_body = match.kind == RouteMatch::Kind::found &&
                                    match.route->method == "POST" && !parser.is_done();
            const auto limit = router.body_limit;
            auto length = parser.content_length();
            std::optional<GatewayRequest> request;
            if (match.kind != RouteMatch::Kind::found) {
                // Answered above.
            } else if (reads_body && length && *length > limit) {
                // An announced length over the limit is refused from the head, whoever sends it.
                reply = too_large_reply();
            } else if (auto refusal = guard_head(router, *(request = to_gateway_request(
                                                               message, std::move(match.param))))) {
                reply = std::move(*refusal);
                request.reset();
            }
            if (request && reads_body) {
                parser.body_limit(limit);
                // What of the body came with the head is taken at once; a small body usually
                // has, and then needs no further turn of the loop.
                while (!ec && !parser.is_done() && buffer.size() > 0) {
                    std::size_t used = parser.put(buffer.data(), ec);
                    buffer.consume(used);
                    if (used == 0) {
                        break;
                    }
                }
                if (ec == http::error::need_more) {
                    ec = {};
                }
                bool expect_continue = beast::iequals(message[http::field::expect], "100-continue");
                if (!ec && !parser.is_done() && expect_continue) {
                    http::response<http::empty_body> go_on{http::status::continue_, 11};
                    stream.expires_after(options.idle_timeout);
                    co_await http::async_write(stream, go_on, with_error(ec));
                }
                if (!ec && !parser.is_done()) {
                    // What the guard read may be old by the time the body is in.
                    request->guard_credentials.reset();
                    stream.expires_after(options.idle_timeout);
                    co_await http::async_read(stream, buffer, parser, with_error(ec));
                }
                if (ec == http::error::body_limit) {
                    reply = too_large_reply();
                    request.reset();
                } else if (is_malformed(ec)) {
                    // A broken chunked body, for one: answered like any malformed request.
                    reply = plain_reply(400);
                    request.reset();
                } else if (ec) {
                    close_connection(stream);
                    co_return;
                } else {
                    unread_input = false;
                    close_after = !parser.get().keep_alive() || version < 11;
                }
            }
            if (request) {
                request->body = std::move(parser.get().body());
                if (match.route->async_handler) {
                    slot->enter(ConnectionSlot::busy);
                    stream.expires_never();
                    const bool large = request->body.size() >= LARGE_BODY_BYTES;
                    auto impl = std::make_shared<AsyncReplyImpl>(
                        stream, shared->http, options.idle_timeout, version, !close_after,
                        options.off_loop_probe);
                    watch_for_close(impl);
                    start_async_handler(*match.route, std::move(*request), impl);
                    co_await reply_over(impl);
                    stop_watching(impl);
                    if (large) {
                        // What a large request took is not kept for the next one.
                        runtime::spawn_thread([] { platform::release_free_memory(); });
                    }
                    if (!impl->whole) {
                        // A reply cut off midway ends the connection without the final chunk.
                        if (!impl->finished || impl->gone || close_after) {
                            close_connection(stream);
                            co_return;
                        }
                        continue;
                    }
                    reply = std::move(*impl->whole);
                } else {
                    slot->enter(ConnectionSlot::busy);
                    stream.expires_never();
                    auto job = std::make_shared<HandlerJob>();
                    job->route = match.route;
                    job->request = std::move(*request);
                    job->impl = std::make_shared<ReplyStreamImpl>(stream, options.idle_timeout,
                                                                  version, !close_after);
                    watch_for_close(job->impl);
                    co_await run_on_thread(job);
                    stop_watching(job->impl);
                    if (job->streamed) {
                        // A reply cut off midway ends the connection without the final chunk.
                        if (!job->finished || close_after) {
                            close_connection(stream);
                            co_return;
                        }
                        continue;
                    }
                    reply = std::move(job->reply);
                }
            }
        }
        slot->enter(ConnectionSlot::busy);
        bool sent = co_await send_reply(stream, reply, version, !close_after, options.idle_timeout);
        if (sent && close_after && unread_input) {
            co_await linger_close(stream, *slot);
            co_return;
        }
        if (!sent || close_after) {
            close_connection(stream);
            co_return;
        }
    }
}

// The accept loop, the count of open connections and their slots, all on the listener's strand.
struct AcceptState {
    explicit AcceptState(tcp::acceptor acceptor)
        : acceptor(std::move(acceptor)), slot_freed(this->acceptor.get_executor()) {}
    tcp::acceptor acceptor;
    asio::steady_timer slot_freed;
    std::size_t active = 0;
    std::vector<std::shared_ptr<ConnectionSlot>> slots;
    // The connection being closed to make room, until it has ended (or turned out busy).
    std::shared_ptr<ConnectionSlot> evicting;

    void wake() { slot_freed.cancel(); }

    // The connection to close for a newcomer: the one waiting longest for a request, else the
    // one that has been sending its request longest. Never one that is being answered.
    std::shared_ptr<ConnectionSlot> pick_victim() const {
        std::shared_ptr<ConnectionSlot> best;
        for (const auto& slot : slots) {
            int phase = slot->phase;
            if (phase == ConnectionSlot::busy) {
                continue;
            }
            if (!best || phase < best->phase ||
                (phase == best->phase && slot->since < best->since)) {
                best = slot;
            }
        }
        return best;
    }
};

void evict(const std::shared_ptr<AcceptState>& state, std::shared_ptr<ConnectionSlot> victim) {
    state->evicting = victim;
    asio::post(victim->executor, [state, victim] {
        // On the connection's strand: its coroutine is suspended, so the phase is current.
        if (victim->stream != nullptr && victim->phase != ConnectionSlot::busy) {
            error_code ignored;
            // Its pending read ends at once and the connection closes; its end frees the slot.
            victim->stream->socket().close(ignored);
            return;
        }
        asio::post(state->acceptor.get_executor(), [state, victim] {
            if (state->evicting == victim) {
                state->evicting.reset();
            }
            state->wake();
        });
    });
}

asio::awaitable<void> accept_loop(std::shared_ptr<AcceptState> state,
                                  std::shared_ptr<const ServerShared> shared) {
    const std::size_t limit = std::max<std::size_t>(1, shared->options.max_connections);
    for (;;) {
        error_code ec;
        auto connection_executor = state->acceptor.get_executor();
        tcp::socket socket =
            co_await state->acceptor.async_accept(connection_executor, with_error(ec));
        if (ec) {
            // A connection that went away before it was accepted is simply skipped; anything else
            // (such as running out of descriptors) pauses accepting for a second.
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
                ec == asio::error::connection_refused) {
                continue;
            }
            asio::steady_timer pause(state->acceptor.get_executor(), std::chrono::seconds(1));
            error_code ignored;
            co_await pause.async_wait(with_error(ignored));
            continue;
        }
        // At the bound, make room by closing a connection that is not being answered; when
        // every one is, the newcomer waits for the first to end.
        while (state->active >= limit) {
            if (!state->evicting) {
                if (auto victim = state->pick_victim()) {
                    evict(state, std::move(victim));
                }
            }
            error_code ignored;
            state->slot_freed.expires_at(asio::steady_timer::time_point::max());
            co_await state->slot_freed.async_wait(with_error(ignored));
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ++state->active;
        auto slot = std::make_shared<ConnectionSlot>();
        slot->executor = connection_executor;
        slot->enter(ConnectionSlot::waiting);
        state->slots.push_back(slot);
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), shared, slot),
                       [state, slot](std::exception_ptr) {
                           asio::post(state->acceptor.get_executor(), [state, slot] {
                               --state->active;
                               std::erase(state->slots, slot);
                               if (state->evicting == slot) {
                                   state->evicting.reset();
                               }
                               state->wake();
                           });
                       });
    }
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

struct ServerImpl {
    std::shared_ptr<asio::io_context> io;
    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;
    std::string reason;
    // Why the accept loop ended, when it did (I/O thread only).
    std::optional<std::string> accept_error;
};

GatewayServer::GatewayServer(std::shared_ptr<ServerImpl> impl) : m_impl(std::move(impl)) {}

std::optional<std::string> GatewayServer::stop_reason() const {
    if (!m_impl->stopped) {
        return std::nullopt;
    }
    std::lock_guard lock(m_impl->mutex);
    return m_impl->reason;
}

bool GatewayServer::stopped() const {
    return m_impl->stopped;
}

void GatewayServer::post(std::function<void()> work) const {
    asio::post(*m_impl->io, std::move(work));
}

std::shared_ptr<GatewayServer> run_gateway_server(GatewayListener listener, GatewayRouter router,
                                                  ServerOptions options) {
    auto server = std::make_shared<ServerImpl>();
    server->io = listener.m_impl->io;
    auto shared = std::make_shared<const ServerShared>(ServerShared{
        .router = std::move(router), .options = options, .http = listener.m_impl->http});
    auto state = std::make_shared<AcceptState>(std::move(listener.m_impl->acceptor));
    auto executor = state->acceptor.get_executor();
    asio::co_spawn(executor, accept_loop(state, shared),
                   [weak = std::weak_ptr(server)](std::exception_ptr error) {
                       // Without its accept loop the server takes no new connection: it has
                       // stopped.
                       if (auto server = weak.lock()) {
                           server->accept_error = error ? describe(error) : "the accept loop ended";
                           server->io->stop();
                       }
                   });
    // Serves until the process ends: the thread is never joined, like the runtime's pools.
    std::thread([server, state] {
        std::string reason;
        try {
            server->io->run();
            reason = server->accept_error.value_or("the event loop ran out of work");
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown error";
        }
        // Nothing runs the loop any more: its listener and connections are closed here, so the
        // port is free for a new server and clients learn at once. The loop itself is kept, never
        // run again, for as long as the server's owner keeps the server (the process's gateway
        // cell keeps every server it started), so that work still under way on another thread
        // can hand its result to it harmlessly.
        error_code ignored;
        state->acceptor.close(ignored);
        for (const auto& slot : state->slots) {
            if (slot->stream != nullptr) {
                slot->stream->socket().close(ignored);
            }
        }
        std::fprintf(stderr, "[proxy] server stopped: %s\n", reason.c_str());
        {
            std::lock_guard lock(server->mutex);
            server->reason = std::move(reason);
        }
        server->stopped = true;
    }).detach();
    return std::make_shared<GatewayServer>(std::move(server));
}

} // namespace kavrel::proxy
