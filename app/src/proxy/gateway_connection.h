// Inside the gateway's server, for its own .cpp files only: one open connection, which the
// listener accepts and bounds (gateway_listener.cpp), its coroutine serves
// (gateway_connection.cpp), the request reader reads from (gateway_request_reader.cpp) and the
// replies write to (gateway_reply.cpp), and what those files call of each other. Asio and Beast
// appear here and in those files, nowhere else.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "net/http.h"
#include "proxy/body_spool.h"
#include "proxy/gateway_server.h"

namespace kavrel::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// An awaited operation's error goes to `ec` instead of being thrown.
inline auto with_error(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

// Work on spooled bodies read whole (`AsyncReply::run_on_whole_body`): how much runs, and what
// waits its turn. I/O thread only.
struct WholeBodyWork {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
};

// What every connection of one server shares while it serves: the settings, unchanged, and the
// spool of request bodies and the work on them, used on the I/O thread.
struct ServerShared {
    GatewayRouter router;
    ServerOptions options;
    std::shared_ptr<HttpLoop> http; // the handlers' upstream client, on the I/O thread
    std::shared_ptr<BodySpool> spool = std::make_shared<BodySpool>();
    std::shared_ptr<WholeBodyWork> whole_bodies = std::make_shared<WholeBodyWork>();
};

// The listener's side of its connections: their bound and the sweep of their time limits.
struct AcceptState;

// One open connection: its socket and what has been read from it, the read under way, its time
// limit, and what the accept loop knows of it to pick one to close when the bound is reached.
// Shared by the connection's coroutine, the read under way and the reply of its request; all of
// it is used on the I/O thread only.
struct Connection : std::enable_shared_from_this<Connection> {
    // What it is doing, as the choice of a connection to close for a newcomer sees it: `waiting`
    // for a request (a new connection that has sent nothing yet, or a kept-open one), `receiving`
    // an incomplete request head, `draining` what a client still sends after a reply that closes
    // the connection, `body` receiving the body of an admitted request, `busy` with a request the
    // server answers.
    enum Phase : int { waiting, receiving, draining, body, busy };

    Connection(tcp::socket socket, AcceptState& accepted, Clock::time_point opened)
        : socket(std::move(socket)), accepted(accepted), opened(opened) {}

    tcp::socket socket;
    beast::flat_buffer buffer;
    AcceptState& accepted; // outlives the connection's coroutine
    const Clock::time_point opened;
    bool ended = false; // the coroutine has ended: nobody closes the socket any more
    Phase phase = waiting;
    Clock::time_point since;
    bool answered_before = false; // a request of this connection has been answered
    // Bytes of the body received so far, while in `body`.
    std::uint64_t body_received = 0;

    // The time limit of what the connection waits for (a read or a write). The server's one sweep
    // closes the socket once it has passed, which ends the wait with an error; moving the limit
    // costs nothing, so the limit of a wait that ended at once is left as it is. A connection
    // receiving a body is not closed but has its wait ended (`late`), so that its request is
    // answered.
    Clock::time_point deadline = Clock::time_point::max();
    // Why a body's wait was ended from outside: its time limit passed, or the connection is
    // closed for a newcomer. Either way the request is answered before the connection closes.
    bool late = false;
    bool evicted = false;

    // The read into `buffer`, which outlives the request that started it: while a request is
    // answered it notices the client leaving, and after the answer it takes in the next request.
    // One read serves both, so that a relayed call costs the reactor nothing for its close watch.
    bool reading = false;
    std::optional<error_code> read_result; // of a read that ended, not yet taken
    std::function<void()> on_read;         // resumes a coroutine waiting for the read
    std::function<void()> watch;           // runs if the read ends with the connection

    // Defined beside the sweep and the bound, in gateway_listener.cpp.
    void enter(Phase next);
    void expires_at(Clock::time_point when);
    void expires_after(std::chrono::milliseconds limit) { expires_at(Clock::now() + limit); }
    void expires_never() { deadline = Clock::time_point::max(); }
};

// ---- gateway_connection.cpp ----------------------------------------------------------------

// Serves one connection: requests one after another (keep-alive) until the client closes, a
// request fails to parse, a time limit passes or a reply must end the connection.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const ServerShared> shared);

// Notices a client that closes its connection while its request is being answered, through the
// connection's read: `gone` runs when it does (at once when it already has).
void watch_for_close(Connection& connection, std::function<void()> gone);
// The read itself goes on, for the next request.
void stop_watching(Connection& connection);

// Sends what the socket takes at once, without a turn of the loop: the count of bytes sent, or
// the error. A socket that takes nothing now sends nothing, without an error.
template <typename Buffers>
std::size_t send_now(Connection& connection, const Buffers& buffers, error_code& ec) {
    std::size_t sent = connection.socket.write_some(buffers, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        return 0;
    }
    return ec ? 0 : sent;
}

// Sends the buffers: at once when the socket takes them all, else the rest within `limit`.
asio::awaitable<bool> send_all(Connection& connection,
                               const std::array<asio::const_buffer, 2>& buffers,
                               std::chrono::milliseconds limit);

// ---- gateway_request_reader.cpp ------------------------------------------------------------

// One request read off a connection.
struct IncomingRequest {
    enum class Kind {
        gone,     // the client went away or took too long: nobody to answer
        answered, // the server answers it itself, with `reply`
        admitted, // the guard has let it through to `route`, its body read
    } kind = Kind::gone;
    GatewayRequest request;
    const GatewayRoute* route = nullptr;
    GatewayReply reply;
    unsigned version = 11; // the request's: 10 for HTTP/1.0 and older, else 11
    // A body this server did not read would be taken for the next request: such a reply ends
    // the connection, after draining what the client still sends (`unread_input`).
    bool close_after = true;
    bool unread_input = true;
};

// Reads the request whose first bytes are in the connection's buffer: its head, which must be in
// by `head_deadline`, the route and the guard's decision on the head, then the body of an admitted
// request.
asio::awaitable<void> read_request(Connection& connection, const ServerShared& shared,
                                   IncomingRequest& incoming, Clock::time_point head_deadline);

// ---- gateway_reply.cpp ---------------------------------------------------------------------

// How the reply to an admitted request ended.
struct ReplyEnd {
    std::optional<GatewayReply> whole; // the handler's whole reply, yet to be sent
    // When not whole: the body went out complete and the client is still there.
    bool complete = false;
};

// Runs the route's handler on the admitted request and waits until its reply is over.
asio::awaitable<void> run_handler(Connection& connection, const ServerShared& shared,
                                  IncomingRequest& incoming, ReplyEnd& end);

// Sends a whole reply, with a Content-Length and without a body where the status has none.
asio::awaitable<bool> send_whole_reply(Connection& connection, const GatewayReply& reply,
                                       unsigned version, bool keep_alive,
                                       std::chrono::milliseconds timeout);

} // namespace kavrel::proxy
