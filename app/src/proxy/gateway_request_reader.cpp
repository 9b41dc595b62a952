// Reading one request off a connection with Beast's parser. The head comes first, then the route
// and the guard decide on it; only an admitted request's body is read, so a refused request costs
// no more than its head, and a body over the limit is refused from its announced length. A body
// is kept in memory while it is small and goes to a spool file of its own as soon as it is not,
// so it never waits for room that others hold; one that does not come in time, or whose
// connection is closed for a newcomer, is answered all the same.
#include "proxy/gateway_connection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

constexpr std::size_t HEADER_LIMIT = 64 * 1024;
// Room beyond the head limit in the buffer, so that the parser finds a head too large before the
// buffer is full.
constexpr std::size_t HEAD_SLACK = 1024;

// Beast 1.74 speaks boost::string_view.
std::string_view sv(beast::string_view text) {
    return {text.data(), text.size()};
}

// Beast's parser, handing the request straight to the form the guard and the handlers see: no
// message of Beast's own in between, whose fields would be stored once more and copied. The body
// goes to memory while it fits `in_memory`, else, all of it, to a spool file as it arrives.
class RequestParser : public http::basic_parser<true> {
public:
    GatewayRequest request;
    unsigned version = 11;      // 10 for HTTP/1.0 and older
    std::string expect;         // the first Expect header's value
    BodySpool* spool = nullptr; // set with `in_memory` before the body is read
    std::size_t in_memory = 0;
    // Why the body could not be kept (no spool file, a full disk).
    std::optional<std::string> spool_failure;

private:
    bool m_expect_seen = false;

    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int version_number, error_code&) override {
        version = version_number < 11 ? 10 : 11;
        // Room for what agents send, so that the list is not copied as it grows.
        request.headers.reserve(16);
        request.method.assign(method.data(), method.size());
        std::string_view whole = sv(target);
        request.path = std::string(whole.substr(0, whole.find('?')));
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
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        // Called once the route has set the body limit, which the length is within. A body
        // announced larger than memory takes its file at once; a body in chunks grows in memory
        // until it would pass it.
        if (length && *length > in_memory) {
            spool_now(ec);
        } else if (length) {
            request.body.bytes.reserve(static_cast<std::size_t>(*length));
        }
    }
    std::size_t on_body_impl(beast::string_view piece, error_code& ec) override {
        return store(piece, ec);
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece,
                                   error_code& ec) override {
        return store(piece, ec);
    }
    void on_finish_impl(error_code&) override {}

    // Moves the body to a spool file of its own; on failure the parse ends with `ec`.
    bool spool_now(error_code& ec) {
        auto file = spool->create();
        Status written = file ? (*file)->append(request.body.bytes) : Status(fail(file.error()));
        if (!written) {
            spool_failure = written.error();
            ec = make_error_code(boost::system::errc::io_error);
            return false;
        }
        std::string().swap(request.body.bytes);
        request.body.spooled = std::move(*file);
        return true;
    }

    std::size_t store(beast::string_view text, error_code& ec) {
        auto& body = request.body;
        std::string_view piece = sv(text);
        if (!body.spooled && body.bytes.size() + piece.size() > in_memory && !spool_now(ec)) {
            return 0;
        }
        if (!body.spooled) {
            body.bytes.append(piece);
        } else if (auto written = body.spooled->append(piece); !written) {
            spool_failure = written.error();
            ec = make_error_code(boost::system::errc::io_error);
            return 0;
        }
        return piece.size();
    }
};

// A request the client sent wrongly, as opposed to a connection that ended or timed out.
bool is_malformed(const error_code& ec) {
    static const auto& http_errors = make_error_code(http::error::bad_chunk).category();
    return ec.category() == http_errors && ec != http::error::end_of_stream &&
           ec != http::error::partial_message && ec != http::error::need_more;
}

// The server's own answers to requests no handler sees: no content type and no body unless given.
GatewayReply plain_reply(int status, std::string body = {}, std::string content_type = {}) {
    GatewayReply reply;
    reply.status = status;
    if (!content_type.empty()) {
        reply.headers.emplace_back("Content-Type", std::move(content_type));
    }
    reply.body = std::move(body);
    return reply;
}

GatewayReply too_large_reply() {
    return plain_reply(413, "Failed to buffer the request body: length limit exceeded",
                       "text/plain; charset=utf-8");
}

// The answers to a body whose wait was ended from outside.
GatewayReply late_body_reply() {
    return gateway_error_response(408, "the request body did not arrive in time");
}
GatewayReply evicted_reply() {
    return gateway_error_response(503,
                                  "the gateway is serving too many connections; try again shortly");
}

// The server's answer to the routed head, or the route of an admitted request.
void admit(const GatewayRouter& router, RouteMatch& match, bool reads_body, RequestParser& parser,
           IncomingRequest& incoming) {
    switch (match.kind) {
    case RouteMatch::Kind::not_found:
        incoming.reply = plain_reply(404);
        return;
    case RouteMatch::Kind::method_not_allowed:
        incoming.reply = plain_reply(405);
        return;
    case RouteMatch::Kind::bad_parameter:
        incoming.reply = plain_reply(400, "Invalid URL: the path parameter is not valid UTF-8",
                                     "text/plain; charset=utf-8");
        return;
    case RouteMatch::Kind::found:
        break;
    }
    auto length = parser.content_length();
    if (reads_body && length && *length > router.body_limit) {
        // An announced length over the limit is refused from the head, whoever sends it.
        incoming.reply = too_large_reply();
        return;
    }
    parser.request.param = std::move(match.param);
    if (auto refusal = guard_head(router, parser.request)) {
        incoming.reply = std::move(*refusal);
        return;
    }
    incoming.kind = IncomingRequest::Kind::admitted;
    incoming.route = match.route;
}

// What of the body is in the connection's buffer, parsed.
void parse_buffered(Connection& c, RequestParser& parser, error_code& ec) {
    auto& buffer = c.buffer;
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
}

// A piece is what Beast's own reads take at a time.
constexpr std::size_t PIECE = 64 * 1024;

// The body of an admitted request: what came with the head at once, the rest from the socket, in
// memory or in its spool file as it comes. The whole body must be in within the idle limit of the
// head's end. A body that is over the limit, malformed, cannot be kept, is not in by its limit or
// whose connection is closed for a newcomer turns the request into the server's own answer.
asio::awaitable<void> read_body(Connection& c, const ServerShared& shared, RequestParser& parser,
                                IncomingRequest& incoming) {
    auto& buffer = c.buffer;
    error_code ec;
    parser.body_limit(shared.router.body_limit);
    parser.spool = shared.spool.get();
    parser.in_memory = shared.options.body_in_memory;
    c.body_received = buffer.size();
    c.enter(Connection::body);
    const auto deadline = Clock::now() + shared.options.idle_timeout;
    c.expires_at(deadline);
    // What of the body came with the head is taken at once; a small body usually has, and then
    // needs no further turn of the loop.
    parse_buffered(c, parser, ec);
    if (!ec && !parser.is_done() && beast::iequals(parser.expect, "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!co_await send_all(c, {asio::buffer(go_on.data(), go_on.size()), asio::const_buffer()},
                               shared.options.idle_timeout)) {
            ec = asio::error::operation_aborted;
        }
        c.expires_at(deadline);
    }
    if (!ec && !parser.is_done()) {
        // What the guard read may be old by the time the body is in.
        parser.request.guard_credentials.reset();
    }
    while (!ec && !parser.is_done()) {
        // A read that had already ended when its wait was ended from outside goes on no further.
        if (c.evicted || c.late) {
            ec = asio::error::operation_aborted;
            break;
        }
        std::size_t got = co_await c.socket.async_read_some(buffer.prepare(PIECE), with_error(ec));
        buffer.commit(got);
        c.body_received += got;
        parse_buffered(c, parser, ec);
    }
    c.expires_never();
    incoming.kind = IncomingRequest::Kind::answered;
    if (parser.spool_failure) {
        incoming.reply = spool_failure_reply(*parser.spool_failure);
    } else if (ec == http::error::body_limit) {
        incoming.reply = too_large_reply();
    } else if (is_malformed(ec)) {
        // A broken chunked body, for one: answered like any malformed request.
        incoming.reply = plain_reply(400);
    } else if (ec && c.evicted) {
        incoming.reply = evicted_reply();
    } else if (ec && c.late) {
        incoming.reply = late_body_reply();
    } else if (ec) {
        // The client left: nobody to answer.
        incoming.kind = IncomingRequest::Kind::gone;
    } else {
        incoming.kind = IncomingRequest::Kind::admitted;
        incoming.unread_input = false;
        incoming.close_after = !parser.keep_alive() || incoming.version < 11;
    }
}

} // namespace

asio::awaitable<void> read_request(Connection& c, const ServerShared& shared,
                                   IncomingRequest& incoming, Clock::time_point head_deadline) {
    auto& buffer = c.buffer;
    error_code ec;
    RequestParser parser;
    parser.header_limit(HEADER_LIMIT);
    // Routing comes before the body limit: the limit is set once the route is known. (Not
    // boost::none: Beast 1.74 compares a Content-Length against an empty limit as "over".)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A head that has arrived whole is parsed at once, without another turn of the loop.
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == http::error::need_more) {
        ec = {};
        c.expires_at(head_deadline);
        // An unfinished head holds no more of the buffer than the head limit, where growing it by
        // doubling would let it take twice that: at the bound on connections, a flood of heads
        // that never end then holds its share of memory and no more.
        const std::size_t unbounded = buffer.max_size();
        buffer.max_size(HEADER_LIMIT + HEAD_SLACK);
        co_await http::async_read_header(c.socket, buffer, parser, with_error(ec));
        buffer.max_size(unbounded);
    }
    if (ec == http::error::header_limit) {
        incoming.kind = IncomingRequest::Kind::answered;
        incoming.reply = plain_reply(431);
        co_return;
    }
    if (ec) {
        if (is_malformed(ec)) {
            incoming.kind = IncomingRequest::Kind::answered;
            incoming.reply = plain_reply(400);
        }
        co_return;
    }

    // HTTP/1.0 clients get 1.0 replies, and their connection closes after each one.
    incoming.version = parser.version;
    incoming.unread_input = !parser.is_done();
    incoming.close_after = !parser.keep_alive() || incoming.version < 11 || incoming.unread_input;
    incoming.kind = IncomingRequest::Kind::answered;
    auto match = match_route(shared.router, parser.request.method, parser.request.path);
    const bool reads_body =
        match.kind == RouteMatch::Kind::found && match.route->method == "POST" && !parser.is_done();
    admit(shared.router, match, reads_body, parser, incoming);
    // From here the connection has a request the server answers: it is closed for a newcomer
    // only while a body comes in slowly, and then with an answer.
    c.enter(Connection::busy);
    if (incoming.kind == IncomingRequest::Kind::admitted && reads_body) {
        co_await read_body(c, shared, parser, incoming);
    }
    if (incoming.kind == IncomingRequest::Kind::admitted) {
        incoming.request = std::move(parser.request);
    }
}

} // namespace kavrel::proxy
