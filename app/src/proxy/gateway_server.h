// The local gateway's HTTP/1.1 server: a loopback listener, a small route table with at most one
// path parameter per route, a request-body limit, and one reply type through which a handler
// answers, whole or piece by piece. Boost.Beast and Asio stay inside the server's .cpp files
// (gateway_listener.cpp, gateway_connection.cpp, gateway_request_reader.cpp, gateway_reply.cpp);
// handlers see only the plain types below. The relays, which mostly wait for the service, run on
// the server's I/O thread (`add_async`); a handler that blocks (the model lists wait for the
// catalog) runs on a thread of its own and answers whole (`add`).
//
// The router's guard decides from the request head alone, before any body is read: a refused
// request costs no more than its head, however large a body it announces.
//
// Adding a route: write a handler with the `GatewayAsyncHandler` signature that answers through
// its `AsyncReply` and never blocks (answer errors with `gateway_error_response`; the router's
// access guard has admitted the request already), then add one line to `build_gateway_router` in
// gateway.cpp:
//     router.add_async("POST", "/v1beta/models/{action}", bind_async(state, handle_gemini_action));
// A handler that must block is a `GatewayHandler` returning its whole reply, added with `add` and
// `bind_handler` instead. A POST route receives the whole request body (at most the router's body
// limit), in memory when it is small and in a spool file of its own otherwise (`RequestBody`); the
// parameter of a "{name}" segment arrives percent-decoded in `GatewayRequest::param`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "net/http.h"

namespace kavrel::platform {
class ScratchFile;
}

namespace kavrel::proxy {

// 32 MiB: the largest request body a POST route accepts.
inline constexpr std::size_t GATEWAY_BODY_LIMIT = 33'554'432;

// A request body as the server read it: in memory while it is no larger than
// `ServerOptions::body_in_memory`, else all of it in a spool file of the request's own (private,
// without a name; body_spool.h), so that what one request holds in memory is bounded whatever
// its client sends, and no request waits for memory another one holds.
struct RequestBody {
    std::string bytes;                              // the whole body, when in memory
    std::shared_ptr<platform::ScratchFile> spooled; // else the whole body

    std::uint64_t size() const;
};

// What the router's guard read of the credential store, in the same look as the gateway token it
// checked, for the handler to use instead of looking again.
struct GuardCredentials {
    std::optional<std::string> api_key; // none: no key stored
};

// One request as a handler sees it.
struct GatewayRequest {
    std::string method;
    std::string path;    // as sent, without the query (no route reads one); still percent-encoded
    std::string param;   // the route's "{name}" segment, percent-decoded; empty when it has none
    HttpHeaders headers; // in arrival order, names as sent
    RequestBody body;    // POST routes only
    // Set when the guard admitted the request and its body came with the head, so that the
    // guard's look at the store was a moment ago; a body read afterwards may take long, and the
    // handler then reads the store afresh.
    std::optional<GuardCredentials> guard_credentials;

    // The first occurrence of a header (name compared without regard to ASCII case) when its value
    // is text: every byte a tab or between 0x20 and 0x7E. A value that is not text counts as
    // absent, and later occurrences are never looked at.
    std::optional<std::string> text_header(std::string_view name) const;
    // The same without a copy: valid while the request is.
    std::optional<std::string_view> text_header_view(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

// A whole reply. The server adds only the framing (Content-Length) to `headers`; a status that
// carries no body (1xx, 204, 304) goes out without one.
struct GatewayReply {
    int status = 200;
    HttpHeaders headers;
    std::string body;
};

struct AsyncReplyImpl;

// The reply to one request, handed to its handler. Every call must come from the server's I/O
// thread. The request ends with `respond` (the whole reply), or with `start`, pieces written one
// by one and `finish` (or `abort`); until then the connection waits for it. Writes never wait: a
// piece goes to the socket at once, or, while an earlier write is under way, with the next one, so
// a producer must look at `congested` and write its next piece once `when_drained` says the client
// has caught up. To an HTTP/1.1 client the pieces go in chunks; to an HTTP/1.0 client, which knows
// no chunks, they go as they are and the body ends when the connection closes. A status that
// carries no body gets the head alone, and pieces written after it are dropped.
class AsyncReply {
public:
    explicit AsyncReply(std::shared_ptr<AsyncReplyImpl> impl);
    // The whole reply: ends the request.
    void respond(GatewayReply reply) const;
    // Sends the head. False when the client is gone.
    bool start(int status, const HttpHeaders& headers) const;
    // Sends one piece (an empty piece is skipped). False when the client is gone.
    bool write(std::string_view piece) const;
    // Ends the body properly, and the request.
    void finish() const;
    // Ends the request with the body cut off: the connection closes without the final chunk.
    void abort() const;
    bool started() const;
    // More is waiting for the client than a producer should add to.
    bool congested() const;
    // Runs `callback` once everything written has left (at once when nothing waits).
    void when_drained(std::function<void()> callback) const;
    bool client_gone() const;
    // Runs `callback` once, when the client leaves (at once when it has already left).
    void when_gone(std::function<void()> callback) const;
    // The upstream HTTP client of this thread.
    HttpLoop& http() const;
    // Runs `work` on a thread of its own (for work too long for the I/O thread, such as
    // translating a large answer), then `then` back on the I/O thread.
    void run_off_loop(std::function<void()> work, std::function<void()> then) const;
    // Runs `work` on a thread of its own with a spooled request body read whole (or why it could
    // not be), then `then` on the I/O thread. Work of this kind holds its body in memory: at most
    // `ServerOptions::whole_bodies` run at once, and the next waits for one to end, first come
    // first served. It waits only for work on bodies that are all in, never for a client.
    void run_on_whole_body(RequestBody body, std::function<void(Result<std::string>)> work,
                           std::function<void()> then) const;

private:
    std::shared_ptr<AsyncReplyImpl> m_impl;
};

// A handler that starts its work on the server's I/O thread and returns at once; it must never
// block. The reply goes out through `reply`, now or later.
using GatewayAsyncHandler = std::function<void(GatewayRequest request, AsyncReply reply)>;
// A handler that blocks: it runs on a thread of its own, and what it returns is the whole reply.
using GatewayHandler = std::function<GatewayReply(const GatewayRequest& request)>;

// Run before the handler of every route: a reply it gives is the whole answer and the handler
// does not run; none lets the request through (and may leave what it read in
// `request.guard_credentials`).
using GatewayGuard = std::function<std::optional<GatewayReply>(GatewayRequest& request)>;

struct GatewayRoute {
    std::string method;
    std::string pattern; // "/a/b" or "/a/{name}": a "{...}" segment matches one path segment
    GatewayAsyncHandler handler;
};

// Routes in the order added. A path that no route matches is answered 404 and a matched path with
// another method 405, both with an empty body; neither runs a handler.
struct GatewayRouter {
    std::vector<GatewayRoute> routes;
    std::size_t body_limit = GATEWAY_BODY_LIMIT;
    // Applied to every route, so that no route can be added without it (empty: none).
    GatewayGuard guard;

    // A route whose handler runs on the I/O thread without blocking: a relay that only waits for
    // the service answers that way without a thread of its own per request.
    void add_async(std::string method, std::string pattern, GatewayAsyncHandler handler);
    // A route whose handler blocks; a thrown exception answers 500 "internal gateway error".
    void add(std::string method, std::string pattern, GatewayHandler handler);
};

// The outcome of routing one request line.
struct RouteMatch {
    enum class Kind { found, not_found, method_not_allowed, bad_parameter } kind = Kind::not_found;
    const GatewayRoute* route = nullptr;
    std::string param;
};

// Matches a raw path (still percent-encoded, no query) against the routes. A parameter that does
// not decode to UTF-8 gives `bad_parameter`.
RouteMatch match_route(const GatewayRouter& router, std::string_view method, std::string_view path);

// The router's guard on a request head (no body yet): the refusal to send, or none.
std::optional<GatewayReply> guard_head(const GatewayRouter& router, GatewayRequest& head);

// How connections are handled; the defaults are the product's.
struct ServerOptions {
    // Connections served at once: half the descriptors a desktop session gives a process by
    // default, so that the rest of the program keeps its own. While a head comes in, a
    // connection's buffer grows to the head limit (64 KiB) and no further. When a new connection
    // arrives at the bound, one that is not being answered is closed to make room: first the one
    // that has been receiving an incomplete request head longest, then one draining after a refused
    // body, then one waiting for a request that has never had an answer (the one opened last
    // first: a flood that reopens what is closed is always the newest), then one receiving a
    // request body, the slowest first (`body_head_start`; its request is answered 503 "the
    // gateway is serving too many connections; try again shortly" before it closes), then one
    // opened within `fresh_connection` that has sent nothing yet, and only then a kept-open
    // connection that has had an answer, the newest first.
    // Connections that send nothing, trickle their heads or hold bodies back thus never lock an
    // agent out, a request that passed the guard is never dropped without a status, and a
    // connection whose body is complete and is being answered is never closed for a newcomer:
    // when every one is, the newcomer waits.
    std::size_t max_connections = 512;
    // Longest wait for a request head: on a new connection one limit from its opening, however
    // its bytes trickle in; on a kept-open one from the first byte of the request. nginx's
    // client_header_timeout, with its default: a client may open a connection well ahead of
    // sending on it (a pool that connects ahead, a client busy sending other bodies on a loaded
    // machine), and a connection closed then goes unanswered.
    std::chrono::milliseconds head_timeout{std::chrono::seconds(60)};
    // Longest wait for the next request on a kept-open connection, for a whole request body from
    // the end of its head (a body not in by then is answered 408 "the request body did not arrive
    // in time"), and for a write to the client to complete.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
    // Draining what a client still sends after a reply that closes the connection (a refused
    // body): at most this long in all, and until the client sends nothing for `linger_quiet`.
    // nginx's lingering_time and lingering_timeout, with its defaults.
    std::chrono::milliseconds linger_time{std::chrono::seconds(30)};
    std::chrono::milliseconds linger_quiet{std::chrono::seconds(5)};
    // The most of one request body kept in memory: a larger one goes whole to a spool file of its
    // own as it arrives (body_spool.h). A connection thus holds at most its head, this and one
    // read in memory however large a body its client sends, or however slowly; an agent's usual
    // request (text) stays in memory.
    std::size_t body_in_memory = 64 * 1024;
    // A connection accepted this recently that has sent nothing yet may be a client's whose
    // request is on its way (a client on a busy machine may send a while after it connects): it
    // makes room for a newcomer only after every connection that has been silent for longer and
    // every body being received.
    std::chrono::milliseconds fresh_connection{250};
    // Choosing the slowest body to make room for a newcomer at the bound (fewest bytes a second
    // since it began), each counts as having had this much at its start: so a body that has just
    // begun is never taken for one held back, however little of it has come yet (its head alone,
    // say, before the client sends the rest), while one held back for a while is, the longest
    // first; a body an agent sends at once is faster than either.
    std::size_t body_head_start = 64 * 1024;
    // Spooled bodies read whole into memory at once (to translate a Gemini request or count its
    // tokens): four bodies at the limit.
    std::size_t whole_bodies = 4;
    // Tests: runs on the worker thread at the start of each piece of work moved off the I/O
    // thread (`AsyncReply::run_off_loop` and `run_on_whole_body`, and every call of a blocking
    // handler).
    std::function<void()> off_loop_probe;
};

struct ListenerImpl;

// A bound and listening TCP socket on 127.0.0.1, not yet served.
class GatewayListener {
public:
    explicit GatewayListener(std::unique_ptr<ListenerImpl> impl);
    GatewayListener(GatewayListener&&) noexcept;
    ~GatewayListener();
    std::uint16_t port() const;

private:
    friend std::shared_ptr<class GatewayServer>
    run_gateway_server(GatewayListener listener, GatewayRouter router, ServerOptions options);
    std::unique_ptr<ListenerImpl> m_impl;
};

struct ServerImpl;

// A server started by `run_gateway_server`. It serves until the process ends, unless its I/O
// thread ends (an error that escaped a handler): then its listener and its connections are closed
// and `stop_reason` says why, and a new server may bind the port again.
class GatewayServer {
public:
    explicit GatewayServer(std::shared_ptr<ServerImpl> impl);
    // Empty while the server serves; the error that ended it once it has stopped.
    std::optional<std::string> stop_reason() const;
    bool stopped() const;
    // Runs `work` on the server's I/O thread (tests use it to end that thread).
    void post(std::function<void()> work) const;

private:
    std::shared_ptr<ServerImpl> m_impl;
};

// Binds 127.0.0.1 at `port` (0: a port chosen by the system) without sharing it with another
// listening socket. Fails with the system's text ("Address already in use").
Result<GatewayListener> bind_gateway_listener(std::uint16_t port);

// Serves the listener on an I/O thread of its own until the process ends; returns at once. When
// that thread ends, "[proxy] server stopped: {}" goes to standard error with the reason.
std::shared_ptr<GatewayServer> run_gateway_server(GatewayListener listener, GatewayRouter router,
                                                  ServerOptions options);

} // namespace kavrel::proxy
