// The gateway's HTTP/1.1 server on Boost.Asio and Beast's parser: an accept loop and one coroutine
// per connection, all on the server's own I/O thread. A blocking handler runs on a thread of its
// own (it may block on the credential store and on upstream HTTP); the connection's coroutine waits
// for it without holding a worker thread, and its streamed reply is written chunk by chunk through
// the I/O thread, one piece at a time, so nothing piles up in memory. An asynchronous handler runs
// on the I/O thread itself, with its upstream transfers on the same thread's HTTP loop: a relayed
// request then crosses no thread at all.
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

// ---- connections ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

namespace {
struct AcceptState;
} // namespace

// One open connection: its socket and what has been read from it, the read under way, its time
// limit, and what the accept loop knows of it to pick one to close when the bound is reached.
// Shared by the connection's coroutine, the read under way and the replies of its requests; all of
// it is used on the I/O thread only.
struct Connection : std::enable_shared_from_this<Connection> {
    enum Phase : int { waiting, receiving, busy };

    Connection(tcp::socket socket, AcceptState& accepted)
        : socket(std::move(socket)), accepted(accepted) {}

    tcp::socket socket;
    beast::flat_buffer buffer;
    AcceptState& accepted; // outlives the connection's coroutine
    bool ended = false;    // the coroutine has ended: nobody closes the socket any more
    Phase phase = waiting;
    Clock::time_point since;

    // The time limit of what the connection waits for (a read or a write). The server's one sweep
    // closes the socket once it has passed, which ends the wait with an error; moving the limit
    // costs nothing, so the limit of a wait that ended at once is left as it is.
    Clock::time_point deadline = Clock::time_point::max();

    // The read into `buffer`, which outlives the request that started it: while a request is
    // answered it notices the client leaving, and after the answer it takes in the next request.
    // One read serves both, so that a relayed call costs the reactor nothing for its close watch.
    bool reading = false;
    std::optional<error_code> read_result; // of a read that ended, not yet taken
    std::function<void()> on_read;         // resumes a coroutine waiting for the read
    std::function<void(const error_code&)> watch;

    void enter(Phase next) {
        since = Clock::now();
        phase = next;
    }
    void expires_after(std::chrono::milliseconds limit);
    void expires_never() { deadline = Clock::time_point::max(); }
};

namespace {

constexpr std::size_t READ_SIZE = 4096;

// Starts the read into the connection's buffer. Socket reads that find nothing waiting cost no
// system call: the reactor is told once, when the socket is registered.
void start_read(const std::shared_ptr<Connection>& connection) {
    connection->reading = true;
    connection->socket.async_read_some(connection->buffer.prepare(READ_SIZE),
                                       [connection](error_code ec, std::size_t received) {
                                           auto& c = *connection;
                                           c.reading = false;
                                           c.buffer.commit(received);
                                           c.read_result = ec;
                                           // Data is a live client's next request, and ends the
                                           // watch as much as a close does.
                                           if (auto watch = std::move(c.watch)) {
                                               c.watch = nullptr;
                                               watch(ec);
                                           }
                                           if (auto resume = std::move(c.on_read)) {
                                               c.on_read = nullptr;
                                               resume();
                                           }
                                       });
}

// Waits until the read under way has ended.
asio::awaitable<void> read_ended(Connection& connection) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&connection](auto handler) {
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            connection.on_read = [resume] {
                // The read's own completion runs at the top of the loop's turn: going on right
                // here costs no further turn.
                auto executor = asio::get_associated_executor(*resume);
                asio::dispatch(executor, std::move(*resume));
            };
        },
        asio::use_awaitable);
}

// More input into the connection's buffer: the outcome of the read under way (the one that
// watched the previous request, often), or of a new one.
asio::awaitable<error_code> read_more(Connection& connection) {
    if (!connection.read_result) {
        if (!connection.reading) {
            start_read(connection.shared_from_this());
        }
        co_await read_ended(connection);
    }
    error_code ec = connection.read_result.value_or(error_code{});
    connection.read_result.reset();
    co_return ec;
}

// Notices a client that closes its connection while its request is being answered, through the
// connection's read (a pipelined request that arrives meanwhile ends the watch and waits in the
// buffer).
template <typename Impl>
void watch_for_close(Connection& connection, const std::shared_ptr<Impl>& impl) {
    if (connection.read_result) {
        if (*connection.read_result) {
            impl->mark_gone();
        }
        return;
    }
    connection.watch = [impl](const error_code& ec) {
        // End of stream or a connection error: the client is gone.
        if (ec) {
            impl->mark_gone();
        }
    };
    if (!connection.reading) {
        start_read(connection.shared_from_this());
    }
}

// The read itself goes on, for the next request.
void stop_watching(Connection& connection) {
    connection.watch = nullptr;
}

bool would_block(const error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Sends what the socket takes at once, without a turn of the loop: the count of bytes sent, or
// the error. A socket that takes nothing now sends nothing, without an error.
template <typename Buffers>
std::size_t send_now(Connection& connection, const Buffers& buffers, error_code& ec) {
    std::size_t sent = connection.socket.write_some(buffers, ec);
    if (would_block(ec)) {
        ec = {};
        return 0;
    }
    return ec ? 0 : sent;
}

} // namespace

// ---- streamed replies ----------------------------------------------------------------------

struct ReplyStreamImpl {
    ReplyStreamImpl(std::shared_ptr<Connection> connection, std::chrono::milliseconds write_timeout,
                    unsigned version, bool keep_alive)
        : connection(std::move(connection)), executor(this->connection->socket.get_executor()),
          write_timeout(write_timeout), version(version), keep_alive(keep_alive) {}

    std::shared_ptr<Connection> connection; // I/O thread only
    asio::any_io_executor executor;
    std::chrono::milliseconds write_timeout;
    unsigned version; // the request's: 10 or 11
    bool keep_alive;  // the connection stays open after this reply
    std::atomic<bool> gone{false};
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

    // Writes the buffers through the I/O thread and waits for the outcome on the calling thread.
    template <typename Buffers> bool blocking_write(const Buffers& buffers) {
        if (gone) {
            return false;
        }
        std::promise<bool> done;
        auto outcome = done.get_future();
        asio::post(executor, [&] {
            connection->expires_after(write_timeout);
            asio::async_write(connection->socket, buffers, [&](error_code ec, std::size_t) {
                connection->expires_never();
                done.set_value(!ec);
            });
        });
        bool ok = outcome.get();
        if (!ok) {
            mark_gone();
        }
        return ok;
    }
};

namespace {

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

// The head of a streamed reply as it goes on the wire; sets whether the status allows a body. The
// same text as Beast writes for `stream_head`, written directly in the usual case (no framing
// header among the handler's), which costs a fraction of Beast's message and serializer.
std::string stream_head_text(int status, const HttpHeaders& headers, unsigned version,
                             bool keep_alive, bool& bodiless) {
    const bool framing_given = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return beast::iequals(header.first, "connection") ||
               beast::iequals(header.first, "transfer-encoding") ||
               beast::iequals(header.first, "content-length");
    });
    if (framing_given) {
        auto head = stream_head(status, headers, version, keep_alive, bodiless);
        return head_text(head);
    }
    const unsigned code = reply_status(status);
    bodiless = !status_has_body(static_cast<int>(code));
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
    std::string text = head_text(head);
    return m_impl->blocking_write(asio::buffer(text));
}

bool ReplyStream::write(std::string_view piece) {
    if (!m_impl->started || m_impl->finished) {
        return false;
    }
    if (piece.empty() || m_impl->bodiless) {
        return !m_impl->gone;
    }
    if (m_impl->version < 11) {
        return m_impl->blocking_write(asio::buffer(piece.data(), piece.size()));
    }
    return m_impl->blocking_write(http::make_chunk(asio::buffer(piece.data(), piece.size())));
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
    return m_impl->blocking_write(http::make_chunk_last());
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
    AsyncReplyImpl(std::shared_ptr<Connection> connection, std::shared_ptr<HttpLoop> http,
                   std::chrono::milliseconds write_timeout, unsigned version, bool keep_alive,
                   std::function<void()> off_loop_probe)
        : connection(std::move(connection)), executor(this->connection->socket.get_executor()),
          http(std::move(http)), write_timeout(write_timeout), version(version),
          keep_alive(keep_alive), off_loop_probe(std::move(off_loop_probe)) {}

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

// ---- serving connections -------------------------------------------------------------------

namespace {

struct ServerShared {
    GatewayRouter router;
    ServerOptions options;
    std::shared_ptr<HttpLoop> http;
};

// The accept loop, the count of open connections, and the one sweep that enforces their time
// limits, all on the I/O thread.
struct AcceptState {
    explicit AcceptState(tcp::acceptor acceptor)
        : acceptor(std::move(acceptor)), slot_freed(this->acceptor.get_executor()),
          sweep_timer(this->acceptor.get_executor()) {}
    tcp::acceptor acceptor;
    asio::steady_timer slot_freed;
    std::size_t active = 0;
    std::vector<std::shared_ptr<Connection>> connections;
    // The connection being closed to make room, until it has ended (or turned out busy).
    std::shared_ptr<Connection> evicting;
    // The sweep runs at the earliest limit it knows of; limits moved later are found when it
    // runs, so that moving one costs no system call.
    asio::steady_timer sweep_timer;
    Clock::time_point sweep_at = Clock::time_point::max();

    void wake() { slot_freed.cancel(); }

    // The connection to close for a newcomer: the one waiting longest for a request, else the
    // one that has been sending its request longest. Never one that is being answered.
    std::shared_ptr<Connection> pick_victim() const {
        std::shared_ptr<Connection> best;
        for (const auto& connection : connections) {
            int phase = connection->phase;
            if (phase == Connection::busy) {
                continue;
            }
            if (!best || phase < best->phase ||
                (phase == best->phase && connection->since < best->since)) {
                best = connection;
            }
        }
        return best;
    }

    // Makes the sweep run no later than `when`.
    void sweep_by(Clock::time_point when) {
        if (when >= sweep_at) {
            return;
        }
        sweep_at = when;
        sweep_timer.expires_at(when);
        sweep_timer.async_wait([this](error_code ec) {
            if (!ec) {
                sweep();
            }
        });
    }

    // Closes the connections whose limit has passed: what they wait for ends with an error.
    void sweep() {
        sweep_at = Clock::time_point::max();
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (const auto& connection : connections) {
            if (connection->ended) {
                continue;
            }
            if (connection->deadline <= now) {
                connection->deadline = Clock::time_point::max();
                error_code ignored;
                connection->socket.close(ignored);
            } else {
                next = std::min(next, connection->deadline);
            }
        }
        if (next != Clock::time_point::max()) {
            sweep_by(next);
        }
    }
};

} // namespace

void Connection::expires_after(std::chrono::milliseconds limit) {
    deadline = Clock::now() + limit;
    accepted.sweep_by(deadline);
}

namespace {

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

// Sends the buffers: at once when the socket takes them all, else the rest within `limit`.
template <typename Buffers>
asio::awaitable<bool> send_all(Connection& connection, const Buffers& buffers,
                               std::chrono::milliseconds limit) {
    error_code ec;
    std::size_t sent = send_now(connection, buffers, ec);
    if (!ec && sent < beast::buffer_bytes(buffers)) {
        connection.expires_after(limit);
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(sent);
        co_await asio::async_write(connection.socket, rest, with_error(ec));
        connection.expires_never();
    }
    co_return !ec;
}

asio::awaitable<bool> send_reply(Connection& connection, const GatewayReply& reply,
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
    const bool has_body = status_has_body(static_cast<int>(head.result_int()));
    if (has_body) {
        head.content_length(reply.body.size());
    }
    std::string text = head_text(head);
    std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(text), asio::buffer(reply.body.data(), has_body ? reply.body.size() : 0)};
    co_return co_await send_all(connection, buffers, timeout);
}

void close_connection(Connection& connection) {
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection.socket.close(ignored);
}
// A request the client sent wrongly, as opposed to a connection that ended or timed out.
bool is_malformed(const error_code& ec) {
    static const auto& http_errors = make_error_code(http::error::bad_chunk).category();
    return ec.category() == http_errors && ec != http::error::end_of_stream &&
           ec != http::error::partial_message && ec != http::error::need_more;
}

// Beast's parser, handing the request straight to the form the guard and the handlers see: no
// message of Beast's own in between, whose fields would be stored once more and copied.
class RequestParser : public http::basic_parser<true> {
public:
    GatewayRequest request;
    unsigned version = 11; // 10 for HTTP/1.0 and older
    std::string expect;    // the first Expect header's value

private:
    bool m_expect_seen = false;

    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int version_number, error_code&) override {
        version = version_number < 11 ? 10 : 11;
        // Room for what agents send, so that the list is not copied as it grows.
        request.headers.reserve(16);
        request.method.assign(method.data(), method.size());
        std::string_view whole = sv(target);
        auto question = whole.find('?');
        request.path = std::string(whole.substr(0, question));
        if (question != std::string_view::npos) {
            request.query = std::string(whole.substr(question + 1));
        }
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(http::field name, beast::string_view name_text, beast::string_view value,
                       error_code&) override {
        if (name == http::field::expect && !m_expect_seen) {
            m_expect_seen = true;
            expect.assign(value.data(), value.size());
        }
        request.headers.emplace_back(std::string(sv(name_text)), std::string(sv(value)));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        // Called once the route has set the body limit, which the length is within.
        if (length) {
            request.body.reserve(static_cast<std::size_t>(*length));
        }
    }
    std::size_t on_body_impl(beast::string_view piece, error_code&) override {
        request.body.append(piece.data(), piece.size());
        return piece.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, error_code&) override {
        request.body.append(piece.data(), piece.size());
        return piece.size();
    }
    void on_finish_impl(error_code&) override {}
};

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

// Marks the connection ended when its coroutine ends, so that nobody closes it afterwards.
struct ConnectionEnd {
    Connection& connection;
    ~ConnectionEnd() {
        connection.ended = true;
        connection.watch = nullptr;
        connection.on_read = nullptr;
    }
};

// A connection closed while its client may still be sending (a body that was refused or never
// read) is drained before it closes, as web servers do: closing a socket with unread input sends
// a reset, which can reach the client before the reply it has not read yet and destroy it there.
// The reply is out and the sending side shut; input is read and dropped until the client closes,
// goes quiet, or the time or amount below is used up.
constexpr auto LINGER_TIME = std::chrono::seconds(5);
constexpr auto LINGER_QUIET = std::chrono::seconds(1);
constexpr std::size_t LINGER_BYTES = 2 * GATEWAY_BODY_LIMIT;

asio::awaitable<void> linger_close(Connection& connection) {
    // A connection that only drains may be closed at once to make room for a newcomer.
    connection.enter(Connection::waiting);
    error_code ec;
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    const auto deadline = Clock::now() + LINGER_TIME;
    std::size_t drained = 0;
    while (!ec && drained < LINGER_BYTES) {
        drained += connection.buffer.size();
        connection.buffer.consume(connection.buffer.size());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        connection.expires_after(std::min<std::chrono::milliseconds>(left, LINGER_QUIET));
        ec = co_await read_more(connection);
    }
    error_code ignored;
    connection.socket.close(ignored);
}

// Serves one connection: requests one after another (keep-alive) until the client closes, a
// request fails to parse, a time limit passes or a reply must end the connection. The guard
// decides on the head; only an admitted request's body is read.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const ServerShared> shared) {
    const auto& options = shared->options;
    const auto& router = shared->router;
    Connection& c = *connection;
    ConnectionEnd end{c};
    auto& buffer = c.buffer;
    // Sends go out at once when the socket takes them; nothing may ever block the I/O thread.
    error_code ignored;
    c.socket.non_blocking(true, ignored);
    bool fresh = true;
    for (;;) {
        error_code ec;
        c.enter(Connection::waiting);
        if (c.reading && buffer.size() > 0) {
            // A request that came with the previous one is next; the read that watched that one
            // must end before the buffer is read again.
            error_code ignored;
            c.socket.cancel(ignored);
            co_await read_ended(c);
        }
        if (c.read_result) {
            // The read that watched the previous request has ended: with (part of) the next
            // one, with the connection, or cancelled just now.
            ec = *std::exchange(c.read_result, std::nullopt);
            if (ec == asio::error::operation_aborted && buffer.size() > 0) {
                ec = {};
            }
        } else if (buffer.size() == 0) {
            // The first byte of the next request. A kept-open connection may wait for it as long
            // as the idle limit allows; a new one has sent its request at once, or never will.
            c.expires_after(fresh ? options.head_timeout : options.idle_timeout);
            ec = co_await read_more(c);
        }
        if (ec) {
            close_connection(c);
            co_return;
        }
        fresh = false;
        c.enter(Connection::receiving);

        RequestParser parser;
        parser.header_limit(HEADER_LIMIT);
        // Routing comes before the body limit: the limit is set once the route is known. (Not
        // boost::none: Beast 1.74 compares a Content-Length against an empty limit as "over".)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // A head that has arrived whole is parsed at once, without another turn of the loop.
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec == http::error::need_more) {
            ec = {};
            c.expires_after(options.head_timeout);
            co_await http::async_read_header(c.socket, buffer, parser, with_error(ec));
        }

        GatewayReply reply;
        unsigned version = 11;
        // A body this server did not read would be taken for the next request: such a reply
        // ends the connection, after draining what the client still sends.
        bool close_after = true;
        bool unread_input = true;
        // The route of a request the guard has admitted, whose body is read.
        const GatewayRoute* admitted = nullptr;
        if (ec == http::error::header_limit) {
            reply = plain_reply(431);
        } else if (ec) {
            if (!is_malformed(ec)) {
                // The client went away or took too long: nobody to answer.
                close_connection(c);
                co_return;
            }
            reply = plain_reply(400);
        } else {
            auto& request = parser.request;
            // HTTP/1.0 clients get 1.0 replies, and their connection closes after each one.
            version = parser.version;
            auto match = match_route(router, request.method, request.path);
            unread_input = !parser.is_done();
            close_after = !parser.keep_alive() || version < 11 || unread_input;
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
            if (match.kind != RouteMatch::Kind::found) {
                // Answered above.
            } else if (reads_body && length && *length > limit) {
                // An announced length over the limit is refused from the head, whoever sends it.
                reply = too_large_reply();
            } else {
                request.param = std::move(match.param);
                if (auto refusal = guard_head(router, request)) {
                    reply = std::move(*refusal);
                } else {
                    admitted = match.route;
                }
            }
            if (admitted && reads_body) {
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
                if (!ec && !parser.is_done() && beast::iequals(parser.expect, "100-continue")) {
                    static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                    if (!co_await send_all(c, asio::buffer(go_on.data(), go_on.size()),
                                           options.idle_timeout)) {
                        close_connection(c);
                        co_return;
                    }
                }
                if (!ec && !parser.is_done()) {
                    // What the guard read may be old by the time the body is in.
                    request.guard_credentials.reset();
                    c.expires_after(options.idle_timeout);
                    co_await http::async_read(c.socket, buffer, parser, with_error(ec));
                }
                if (ec == http::error::body_limit) {
                    reply = too_large_reply();
                    admitted = nullptr;
                } else if (is_malformed(ec)) {
                    // A broken chunked body, for one: answered like any malformed request.
                    reply = plain_reply(400);
                    admitted = nullptr;
                } else if (ec) {
                    close_connection(c);
                    co_return;
                } else {
                    unread_input = false;
                    close_after = !parser.keep_alive() || version < 11;
                }
            }
            if (admitted) {
                c.enter(Connection::busy);
                c.expires_never();
                if (admitted->async_handler) {
                    const bool large = request.body.size() >= LARGE_BODY_BYTES;
                    auto impl = std::make_shared<AsyncReplyImpl>(
                        connection, shared->http, options.idle_timeout, version, !close_after,
                        options.off_loop_probe);
                    watch_for_close(c, impl);
                    {
                        // The handler's upstream requests are sent as soon as it returns,
                        // rather than on the loop's next turn.
                        auto batch = shared->http->batch();
                        start_async_handler(*admitted, std::move(request), impl);
                    }
                    co_await reply_over(impl);
                    stop_watching(c);
                    if (large) {
                        // What a large request took is not kept for the next one.
                        runtime::spawn_thread([] { platform::release_free_memory(); });
                    }
                    if (!impl->whole) {
                        // A reply cut off midway ends the connection without the final chunk.
                        if (!impl->finished || impl->gone || close_after) {
                            close_connection(c);
                            co_return;
                        }
                        continue;
                    }
                    reply = std::move(*impl->whole);
                } else {
                    auto job = std::make_shared<HandlerJob>();
                    job->route = admitted;
                    job->request = std::move(request);
                    job->impl = std::make_shared<ReplyStreamImpl>(connection, options.idle_timeout,
                                                                  version, !close_after);
                    watch_for_close(c, job->impl);
                    co_await run_on_thread(job);
                    stop_watching(c);
                    if (job->streamed) {
                        // A reply cut off midway ends the connection without the final chunk.
                        if (!job->finished || close_after) {
                            close_connection(c);
                            co_return;
                        }
                        continue;
                    }
                    reply = std::move(job->reply);
                }
            }
        }
        c.enter(Connection::busy);
        bool sent = co_await send_reply(c, reply, version, !close_after, options.idle_timeout);
        if (sent && close_after && unread_input) {
            co_await linger_close(c);
            co_return;
        }
        if (!sent || close_after) {
            close_connection(c);
            co_return;
        }
    }
}

void evict(const std::shared_ptr<AcceptState>& state, std::shared_ptr<Connection> victim) {
    state->evicting = victim;
    asio::post(state->acceptor.get_executor(), [state, victim] {
        // Its coroutine is suspended, so the phase is current.
        if (!victim->ended && victim->phase != Connection::busy) {
            error_code ignored;
            // Its pending read ends at once and the connection closes; its end frees the slot.
            victim->socket.close(ignored);
            return;
        }
        if (state->evicting == victim) {
            state->evicting.reset();
        }
        state->wake();
    });
}

asio::awaitable<void> accept_loop(std::shared_ptr<AcceptState> state,
                                  std::shared_ptr<const ServerShared> shared) {
    const std::size_t limit = std::max<std::size_t>(1, shared->options.max_connections);
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await state->acceptor.async_accept(with_error(ec));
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
        auto connection = std::make_shared<Connection>(std::move(socket), *state);
        connection->enter(Connection::waiting);
        state->connections.push_back(connection);
        asio::co_spawn(state->acceptor.get_executor(), serve_connection(connection, shared),
                       [state, connection](std::exception_ptr) {
                           asio::post(state->acceptor.get_executor(), [state, connection] {
                               --state->active;
                               std::erase(state->connections, connection);
                               if (state->evicting == connection) {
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
        for (const auto& connection : state->connections) {
            if (!connection->ended) {
                connection->socket.close(ignored);
            }
            // What waits for a read holds the coroutine waiting for it, which holds the
            // connection: nothing would ever break that circle now.
            connection->watch = nullptr;
            connection->on_read = nullptr;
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
