// Outgoing HTTP requests. This module is the only one that talks to libcurl; the service client,
// the local gateway's upstream client and the update download all describe their requests here.
// Calls block the calling thread until the exchange ends, so run them off the UI thread; an
// `HttpLoop` instead runs transfers on an event loop's own thread without blocking it. The
// blocking client lives in http_client.cpp, the event-loop client in http_loop.cpp, and what both
// set on a libcurl transfer in transfer.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace boost::asio {
class io_context;
}

namespace kavrel {

// The limits of the program's downloads (its own installer, Node.js, install scripts): connect
// within 15 s, and wait at most 300 s for the answer's head and between two pieces of its body.
inline constexpr int DOWNLOAD_CONNECT_TIMEOUT_SECS = 15;
inline constexpr int DOWNLOAD_READ_TIMEOUT_SECS = 300;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Open connections kept for reuse by the requests that name this pool (keep-alive to the same
// host and port, TLS sessions included), and the transfer handles that made them, so a request
// does not pay for setting up a handle of its own. Safe for concurrent requests. A request without
// a pool opens a connection of its own and closes it at the end.
class HttpConnectionPool {
public:
    static Result<std::shared_ptr<HttpConnectionPool>> create();
    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    HttpConnectionPool();
    std::unique_ptr<Impl> m_impl;
};

// Ends a request from another thread: `cancel` wakes the request's wait at once, and the request
// closes its connection and returns as aborted. A cancel before the request starts ends it before
// anything is sent. Safe to call from any thread, any number of times.
class HttpCancel {
public:
    HttpCancel();
    ~HttpCancel();
    HttpCancel(const HttpCancel&) = delete;
    HttpCancel& operator=(const HttpCancel&) = delete;

    void cancel();
    bool cancelled() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// A request body sent from where it is kept (a file) instead of memory: read piece by piece as
// the request goes out, from the start again when the client must send it anew (a kept connection
// found closed).
struct HttpBodySource {
    std::uint64_t size = 0;
    // Copies up to `into.size()` bytes from `offset` on: the count copied, or the reason it cannot.
    std::function<Result<std::size_t>(std::uint64_t offset, std::span<char> into)> read;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    // The body from a source instead (`body` then stays empty).
    std::optional<HttpBodySource> body_source;
    std::string user_agent;

    // Whole exchange, from connecting until the body has been read; none = no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Longest wait between two pieces of the answer; none = no limit.
    std::optional<std::chrono::milliseconds> idle_timeout;

    // 0 = redirects are not followed (the redirect answer itself is returned).
    int max_redirects = 0;
    // Redirect targets must be https; http is allowed too only when this is set (tests on
    // loopback). An Authorization header never goes to a redirect target on another host or port.
    bool allow_http_redirects = false;

    // Root certificates to trust instead of the system's (tests).
    std::optional<std::string> ca_file;

    // Connections to reuse; none = a connection of this request's own.
    std::shared_ptr<HttpConnectionPool> connection_pool;

    // When given and cancelled, the request ends at once (see HttpCancel).
    std::shared_ptr<HttpCancel> cancel;
};

struct HttpHead {
    int status = 0;
    // Header names as received; a header sent several times appears several times.
    HttpHeaders headers;

    // First value of a header, name compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
    HttpHead head;
    std::string body;
    // Set when the head arrived but reading the body failed (time limit, broken connection);
    // `body` then holds what arrived before the failure.
    std::optional<std::string> body_error;
};

// Sends the request and reads the whole answer. Fails (with the client's one-line description)
// when no answer head arrives: connection, TLS, time limit, too many redirects, bad URL.
Result<HttpResponse> http_perform(const HttpRequest& request);

struct HttpStreamHandlers {
    // Called once as soon as the answer head is complete (its blank line has arrived), before any
    // body byte and without waiting for one. Return false to abort.
    std::function<bool(const HttpHead&)> on_head;
    // Called for each piece of the body as it arrives. Return false to abort the transfer.
    std::function<bool(std::string_view)> on_data;
};

struct HttpStreamEnd {
    bool head_received = false;
    // Set when the body did not arrive to its end (failure, time limit or abort).
    std::optional<std::string> error;
    bool aborted = false;
};

// Sends the request and hands the answer over piece by piece. Fails when the request could not
// be sent or no head arrived (and it was not aborted by a handler).
Result<HttpStreamEnd> http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers);

// What a loop transfer's body handler does with a piece.
enum class HttpPiece {
    taken,
    // Not taken: the transfer stops reading, and the same piece comes again after `resume`.
    paused,
    aborted,
};

struct HttpLoopHandlers {
    // As in HttpStreamHandlers: once, when the answer head is complete; false aborts.
    std::function<bool(const HttpHead&)> on_head;
    std::function<HttpPiece(std::string_view)> on_data;
    // Once, when the transfer is over (as `http_stream` would answer); no handler runs after it.
    std::function<void(Result<HttpStreamEnd>)> on_end;
};

struct HttpLoopTransfer;

// A transfer started on a loop. Use it on the loop's thread only.
class HttpTransfer {
public:
    explicit HttpTransfer(std::shared_ptr<HttpLoopTransfer> impl);
    // Ends the transfer as aborted (closing its connection, which the server notices at once);
    // `on_end` follows from the loop. Nothing happens once it has ended.
    void cancel();
    // Continues a transfer whose body handler paused it.
    void resume();

private:
    std::shared_ptr<HttpLoopTransfer> m_impl;
};

// Idle connections an HttpLoop keeps open for later transfers (to all hosts together).
inline constexpr int LOOP_KEPT_CONNECTIONS = 64;

// Outgoing HTTP on an Asio event loop: the transfers run on the thread that runs `io`, all through
// one curl multi handle whose connections are kept open for the next transfer to the same host,
// and their handlers run on that thread too (they must not block). Proxies come from the
// environment store's variables as they were when the loop was made. Create it, start transfers
// and drop it on the loop's thread. A request's `connection_pool` and `cancel` are not used: the
// loop keeps connections itself, and `HttpTransfer::cancel` ends a transfer.
class HttpLoop {
public:
    static Result<std::shared_ptr<HttpLoop>> create(boost::asio::io_context& io);
    ~HttpLoop();
    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // Sends the request. Fails at once only when it cannot be set up; then no handler runs.
    Result<HttpTransfer> start(HttpRequest request, HttpLoopHandlers handlers);

    // Ends every transfer at once as aborted (its `on_end` runs, as after `HttpTransfer::cancel`)
    // and closes every connection the loop holds, so that no server goes on sending to a client
    // that is gone; later starts fail. For a loop that will not run again (its thread has ended):
    // call it from that thread, never from a handler.
    void close();

    // Runs `work` once the handlers of the current turn have all run (a turn: what curl does for
    // one socket event or timeout, which may hand over an answer's head, body and end at once),
    // or at once outside a turn. A handler that writes to a client defers its writes here, so
    // that what one turn produced goes out in one write.
    void after_turn(std::function<void()> work);

    struct Impl;

    // While a batch is open, the transfers started wait for its end to be set going, which then
    // happens at once instead of on the loop's next turn. Open one around code that starts
    // transfers from outside the loop's handlers (the handler of a request, for one); never
    // close one inside a handler of this loop.
    class [[nodiscard]] Batch {
    public:
        explicit Batch(std::shared_ptr<Impl> impl);
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch();

    private:
        std::shared_ptr<Impl> m_impl;
    };
    Batch batch();

private:
    HttpLoop();
    std::shared_ptr<Impl> m_impl;
};

// "404 Not Found"; a code without a standard phrase gives "499 <unknown status code>".
std::string http_status_with_reason(int status);

// A URL taken apart by the URL parser: scheme and host lower-cased, dot segments of the path
// resolved, escapes left as they are.
struct ParsedUrl {
    std::string url; // the whole URL in its normalised form
    std::string path;
    std::optional<std::string> query; // without the "?"; none when the URL has no query
};

// Fails with the parser's description of what is wrong.
Result<ParsedUrl> parse_url(std::string_view text);

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - . _ ~), so the text can
// stand as one path segment or query value.
std::string percent_encode(std::string_view text);

} // namespace kavrel
