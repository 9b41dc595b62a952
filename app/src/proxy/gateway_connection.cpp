// One connection of the gateway's server, served by a coroutine on the server's I/O thread:
// requests one after another, each read by the request reader and answered by its route's handler
// or by the server itself; the one read that both notices a client leaving and takes in the next
// request; the connection's writes; and the lingering close of a connection whose client may still
// be sending.
#include "proxy/gateway_connection.h"

#include <algorithm>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace kavrel::proxy {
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
                                               // End of stream or a connection error: the
                                               // client is gone.
                                               if (ec) {
                                                   watch();
                                               }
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

// Waits for the first bytes of the next request, until `deadline` when none has come yet.
asio::awaitable<error_code> next_request(Connection& connection, Clock::time_point deadline) {
    auto& buffer = connection.buffer;
    if (connection.reading && buffer.size() > 0) {
        // A request that came with the previous one is next; the read that watched that one must
        // end before the buffer is read again.
        error_code ignored;
        connection.socket.cancel(ignored);
        co_await read_ended(connection);
    }
    if (connection.read_result) {
        // The read that watched the previous request has ended: with (part of) the next one,
        // with the connection, or cancelled just now.
        error_code ec = *std::exchange(connection.read_result, std::nullopt);
        if (ec == asio::error::operation_aborted && buffer.size() > 0) {
            ec = {};
        }
        co_return ec;
    }
    if (buffer.size() == 0) {
        connection.expires_at(deadline);
        co_return co_await read_more(connection);
    }
    co_return error_code{};
}

void close_connection(Connection& connection) {
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection.socket.close(ignored);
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

// A draining connection reads this much at a time, into its buffer (grown for the drain, which
// ends the connection, and never committed: what it reads is dropped), and at most `DRAIN_TURN`
// bytes in one turn of the loop, so that the other connections keep their turns.
constexpr std::size_t DRAIN_READ = 64 * 1024;
constexpr std::size_t DRAIN_TURN = 1024 * 1024;

// Reads and drops what the client has sent, without waiting: true when more may be waiting (the
// turn's share is used up), false once nothing is. The connection's end or an error goes to `ec`.
bool drain_waiting(Connection& connection, error_code& ec) {
    auto scratch = connection.buffer.prepare(DRAIN_READ);
    std::size_t drained = 0;
    while (drained < DRAIN_TURN) {
        drained += connection.socket.read_some(scratch, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            return false;
        }
        if (ec) {
            return false;
        }
    }
    return true;
}

// A connection closed while its client may still be sending (a body that was refused or never
// read) is drained before it closes, as nginx's lingering close does: closing a socket with unread
// input sends a reset, which can reach the client before the reply it has not read yet and
// destroy it there, and makes a client that is still sending fail its send. The reply is out and
// the sending side shut; input is read and dropped until the client closes, sends nothing for
// the quiet limit, or the drain's whole time has passed (`ServerOptions::linger_quiet` and
// `linger_time`). There is no cap on the amount: a client on a slow uplink needs the time, and
// the whole time is what ends a client that would send for ever. Each turn reads all that has
// arrived, 64 KiB a system call, before it waits again: a turn of the loop for every small read
// would make the drain of several large bodies at once slower than their clients send on a busy
// machine, and the whole time run out under them. Draining holds 64 KiB however much arrives.
asio::awaitable<void> linger_close(Connection& connection, const ServerOptions& options) {
    // A connection that only drains may be closed to make room for a newcomer.
    connection.enter(Connection::draining);
    error_code ec;
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    const auto deadline = Clock::now() + options.linger_time;
    // Sets the quiet limit of the next wait, within the whole time; false once that has passed.
    auto quiet_limit = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() > 0) {
            connection.expires_after(std::min(left, options.linger_quiet));
        }
        return left.count() > 0;
    };
    if (!ec && (connection.reading || connection.read_result) && quiet_limit()) {
        // The read that watched the request's handler ends first.
        ec = co_await read_more(connection);
    }
    connection.buffer.consume(connection.buffer.size());
    while (!ec) {
        bool more = drain_waiting(connection, ec);
        if (ec || !quiet_limit()) {
            break;
        }
        if (more) {
            // Still more waiting: the other connections' turn first.
            co_await asio::post(connection.socket.get_executor(), asio::use_awaitable);
        } else {
            co_await connection.socket.async_wait(tcp::socket::wait_read, with_error(ec));
        }
    }
    error_code ignored;
    connection.socket.close(ignored);
}

} // namespace

void watch_for_close(Connection& connection, std::function<void()> gone) {
    if (connection.read_result) {
        if (*connection.read_result) {
            gone();
        }
        return;
    }
    connection.watch = std::move(gone);
    if (!connection.reading) {
        start_read(connection.shared_from_this());
    }
}

void stop_watching(Connection& connection) {
    connection.watch = nullptr;
}

asio::awaitable<bool> send_all(Connection& connection,
                               const std::array<asio::const_buffer, 2>& buffers,
                               std::chrono::milliseconds limit) {
    error_code ec;
    std::size_t sent = send_now(connection, buffers, ec);
    if (!ec && sent < beast::buffer_bytes(buffers)) {
        connection.expires_after(limit);
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
        rest.consume(sent);
        co_await asio::async_write(connection.socket, rest, with_error(ec));
        connection.expires_never();
    }
    co_return !ec;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const ServerShared> shared) {
    const auto& options = shared->options;
    Connection& c = *connection;
    ConnectionEnd end{c};
    // Sends go out at once when the socket takes them; nothing may ever block the I/O thread.
    error_code ignored;
    c.socket.non_blocking(true, ignored);
    bool fresh = true;
    for (;;) {
        c.enter(Connection::waiting);
        // A kept-open connection may wait for its next request as long as the idle limit allows.
        // A request head has one limit for all of it however its bytes trickle in: on a new
        // connection from the opening, on a kept-open one from the request's first byte.
        const auto opened_limit = c.opened + options.head_timeout;
        if (co_await next_request(c, fresh ? opened_limit : Clock::now() + options.idle_timeout)) {
            close_connection(c);
            co_return;
        }
        const auto head_deadline = fresh ? opened_limit : Clock::now() + options.head_timeout;
        fresh = false;
        c.enter(Connection::receiving);

        IncomingRequest incoming;
        co_await read_request(c, *shared, incoming, head_deadline);
        if (incoming.kind == IncomingRequest::Kind::gone) {
            close_connection(c);
            co_return;
        }
        c.enter(Connection::busy);
        if (incoming.kind == IncomingRequest::Kind::admitted) {
            c.expires_never();
            ReplyEnd reply;
            co_await run_handler(c, *shared, incoming, reply);
            if (!reply.whole) {
                // A reply cut off midway ends the connection without the final chunk.
                if (!reply.complete || incoming.close_after) {
                    close_connection(c);
                    co_return;
                }
                c.answered_before = true;
                continue;
            }
            incoming.reply = std::move(*reply.whole);
        }
        // A connection closed for a newcomer sends its answer as far as the socket takes it at
        // once, and gives its place up without waiting for anything more.
        bool sent = co_await send_whole_reply(
            c, incoming.reply, incoming.version, !incoming.close_after,
            c.evicted ? std::chrono::milliseconds(0) : options.idle_timeout);
        c.answered_before = c.answered_before || sent;
        if (sent && incoming.close_after && incoming.unread_input && !c.evicted) {
            co_await linger_close(c, options);
            co_return;
        }
        if (!sent || incoming.close_after) {
            close_connection(c);
            co_return;
        }
    }
}

} // namespace kavrel::proxy
