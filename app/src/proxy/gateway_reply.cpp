// The reply to one request: running the route's handler on the server's I/O thread, then either
// its whole reply with a Content-Length, or its head and pieces framed as they come (chunks for
// HTTP/1.1, the bare body for 1.0). What one turn of the upstream client produces leaves in one
// write, at once when the socket takes it, else as the socket drains.
#include "proxy/gateway_connection.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>

#include "lib/runtime.h"
#include "platform/platform.h"
#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

// A request body from this size on is large: the memory it took is given back afterwards.
constexpr std::size_t LARGE_BODY_BYTES = 1 << 20;

// Bytes waiting for the client beyond which a producer is asked to pause.
constexpr std::size_t CONGESTED_BYTES = 64 * 1024;

unsigned reply_status(int status) {
    return status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u;
}

// Whether a reply with this status has a body at all.
bool status_has_body(unsigned status) {
    return status >= 200 && status != 204 && status != 304;
}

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

// The head of a streamed reply as Beast writes it, for a handler that gave framing headers of
// its own; sets whether the status allows a body.
std::string framed_stream_head_text(int status, const HttpHeaders& headers, unsigned version,
                                    bool keep_alive, bool& bodiless) {
    http::response<http::empty_body> head;
    head.version(version);
    head.result(reply_status(status));
    for (const auto& [name, value] : headers) {
        head.insert(name, value);
    }
    bodiless = !status_has_body(reply_status(status));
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
    return head_text(head);
}

// The head of a streamed reply as it goes on the wire; sets whether the status allows a body. The
// same text as Beast writes, written directly in the usual case (no framing header among the
// handler's), which costs a fraction of Beast's message and serializer.
std::string stream_head_text(int status, const HttpHeaders& headers, unsigned version,
                             bool keep_alive, bool& bodiless) {
    const bool framing_given = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return beast::iequals(header.first, "connection") ||
               beast::iequals(header.first, "transfer-encoding") ||
               beast::iequals(header.first, "content-length");
    });
    if (framing_given) {
        return framed_stream_head_text(status, headers, version, keep_alive, bodiless);
    }
    const unsigned code = reply_status(status);
    bodiless = !status_has_body(code);
    const auto reason = http::obsolete_reason(static_cast<http::status>(code));
    std::string text = version < 11 ? "HTTP/1.0 " : "HTTP/1.1 ";
    text += std::to_string(code);
    text += ' ';
    text.append(reason.data(), reason.size());
    text += "\r\n";
    for (const auto& [name, value] : headers) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    if (version >= 11 && !bodiless) {
        // Chunks, and the connection's end said as Beast says it.
        if (!keep_alive) {
            text += "Connection: close\r\n";
        }
        text += "Transfer-Encoding: chunked\r\n";
    } else if (version >= 11 && !keep_alive) {
        text += "Connection: close\r\n";
    } else if (version < 11 && bodiless && keep_alive) {
        text += "Connection: keep-alive\r\n";
    }
    text += "\r\n";
    return text;
}

// "1a2b\r\n": the line before a chunk of `size` bytes.
void append_chunk_size(std::string& out, std::size_t size) {
    char digits[2 * sizeof size];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[size & 0xf];
        size >>= 4;
    } while (size != 0);
    while (count > 0) {
        out += digits[--count];
    }
    out += "\r\n";
}

} // namespace

// Everything here runs on the I/O thread.
struct AsyncReplyImpl : std::enable_shared_from_this<AsyncReplyImpl> {
    AsyncReplyImpl(std::shared_ptr<Connection> connection, const ServerShared& shared,
                   unsigned version, bool keep_alive)
        : connection(std::move(connection)), executor(this->connection->socket.get_executor()),
          http(shared.http), write_timeout(shared.options.idle_timeout), version(version),
          keep_alive(keep_alive), off_loop_probe(shared.options.off_loop_probe),
          whole_bodies(shared.whole_bodies),
          whole_bodies_limit(std::max<std::size_t>(1, shared.options.whole_bodies)) {}

    std::shared_ptr<Connection> connection; // null once the request is over
    asio::any_io_executor executor;
    std::shared_ptr<HttpLoop> http;
    std::chrono::milliseconds write_timeout;
    unsigned version;
    bool keep_alive;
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
    std::shared_ptr<WholeBodyWork> whole_bodies; // the server's
    std::size_t whole_bodies_limit;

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
        connection = nullptr;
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
            if (!self->writing && !self->gone && self->connection != nullptr &&
                !self->pending.empty()) {
                self->flush();
            } else {
                self->settle();
            }
        });
    }

    // Sends what is pending: at once when the socket takes it all, which is the rule with a client
    // that keeps up; the rest when the socket can take it.
    void flush() {
        in_flight.swap(pending);
        pending.clear();
        error_code ec;
        std::size_t sent = send_now(*connection, asio::buffer(in_flight), ec);
        if (ec || sent == in_flight.size()) {
            wrote(ec);
            return;
        }
        in_flight.erase(0, sent);
        writing = true;
        connection->expires_after(write_timeout);
        asio::async_write(connection->socket, asio::buffer(in_flight),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->connection != nullptr) {
                                  self->connection->expires_never();
                              }
                              self->wrote(ec);
                          });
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
    impl.queue(stream_head_text(status, headers, impl.version, impl.keep_alive, impl.bodiless));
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
    append_chunk_size(impl.pending, piece.size());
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

void AsyncReply::run_on_whole_body(RequestBody body, std::function<void(Result<std::string>)> work,
                                   std::function<void()> then) const {
    auto work_queue = m_impl->whole_bodies;
    const std::size_t limit = m_impl->whole_bodies_limit;
    // The next in line, once one has ended.
    auto next = [work_queue, limit] {
        if (work_queue->running < limit && !work_queue->waiting.empty()) {
            auto start = std::move(work_queue->waiting.front());
            work_queue->waiting.pop_front();
            start();
        }
    };
    auto start = [reply = *this, work_queue, next,
                  job = std::make_shared<RequestBody>(std::move(body)), work = std::move(work),
                  then = std::move(then)] {
        if (reply.client_gone()) {
            // It left while it waited: nobody reads what the work would give.
            next();
            return;
        }
        ++work_queue->running;
        reply.run_off_loop([job, work] { work(whole_body(*job)); },
                           [work_queue, next, then] {
                               --work_queue->running;
                               next();
                               then();
                           });
    };
    if (work_queue->running < limit && work_queue->waiting.empty()) {
        start();
    } else {
        work_queue->waiting.push_back(std::move(start));
    }
}

namespace {

// Waits until the handler's request is over.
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

// Runs the handler; a stray exception becomes the error reply, or cuts off a reply that has
// started.
void start_handler(const GatewayRoute& route, GatewayRequest request,
                   const std::shared_ptr<AsyncReplyImpl>& impl) {
    AsyncReply reply(impl);
    try {
        route.handler(std::move(request), reply);
    } catch (...) {
        auto failure = handler_failure_reply();
        if (reply.started()) {
            reply.abort();
        } else {
            reply.respond(std::move(failure));
        }
    }
}

} // namespace

asio::awaitable<void> run_handler(Connection& connection, const ServerShared& shared,
                                  IncomingRequest& incoming, ReplyEnd& end) {
    const bool large = incoming.request.body.size() >= LARGE_BODY_BYTES;
    auto impl = std::make_shared<AsyncReplyImpl>(connection.shared_from_this(), shared,
                                                 incoming.version, !incoming.close_after);
    watch_for_close(connection, [impl] { impl->mark_gone(); });
    {
        // The handler's upstream requests are sent as soon as it returns, rather than on the
        // loop's next turn.
        auto batch = shared.http->batch();
        start_handler(*incoming.route, std::move(incoming.request), impl);
    }
    co_await reply_over(impl);
    stop_watching(connection);
    if (large) {
        // What a large request took is not kept for the next one.
        runtime::spawn_thread([] { platform::release_free_memory(); });
    }
    end.whole = std::move(impl->whole);
    end.complete = impl->finished && !impl->gone;
}

asio::awaitable<bool> send_whole_reply(Connection& connection, const GatewayReply& reply,
                                       unsigned version, bool keep_alive,
                                       std::chrono::milliseconds timeout) {
    http::response<http::empty_body> head;
    head.version(version);
    head.result(reply_status(reply.status));
    for (const auto& [name, value] : reply.headers) {
        head.insert(name, value);
    }
    head.keep_alive(keep_alive);
    // A status without a body goes out without one, whatever the handler wrote.
    const bool has_body = status_has_body(head.result_int());
    if (has_body) {
        head.content_length(reply.body.size());
    }
    std::string text = head_text(head);
    co_return co_await send_all(
        connection,
        {asio::buffer(text), asio::buffer(reply.body.data(), has_body ? reply.body.size() : 0)},
        timeout);
}

} // namespace kavrel::proxy
