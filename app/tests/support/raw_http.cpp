// The raw test client: Beast's parser over a single-threaded io_context, each step run with a
// deadline (asynchronous operations on a private context, run until they finish or time out).
#include "support/raw_http.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "lib/utf8.h"

namespace kavrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

std::optional<std::string> RawReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    for (const auto& [name, value] : headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!body.empty()) {
        out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    out.append("\r\n").append(body);
    return out;
}

struct RawConnection::Impl {
    asio::io_context io;
    tcp::socket stream{io};
    beast::flat_buffer buffer;
    std::chrono::milliseconds timeout;
    bool connected = false;
    std::optional<http::response_parser<http::string_body>> parser;
    RawReply reply;

    // Runs one asynchronous step to its end, bounded by the deadline. A step that runs out of
    // time is cancelled (the connection stays open) and answers `timed_out`.
    template <typename Start> error_code run(Start start) {
        error_code result;
        bool done = false;
        start([&](error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        io.restart();
        io.run_for(timeout);
        if (!done) {
            error_code ignored;
            stream.cancel(ignored);
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        return result;
    }

    void begin_reply() {
        if (!parser) {
            parser.emplace();
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            reply = RawReply{};
        }
    }

    void collect_head() {
        reply.status = static_cast<int>(parser->get().result_int());
        reply.chunked = parser->chunked();
        reply.headers.clear();
        for (const auto& field : parser->get()) {
            auto name = field.name_string();
            auto value = field.value();
            reply.headers.emplace_back(std::string(name.data(), name.size()),
                                       std::string(value.data(), value.size()));
        }
    }

    RawReply finish(error_code ec) {
        reply.body = parser->get().body();
        reply.complete = !ec && parser->is_done();
        if (ec) {
            reply.error = ec.message();
        }
        parser.reset();
        return reply;
    }
};

RawConnection::RawConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->timeout = timeout;
    auto ec = m_impl->run([&](auto done) {
        m_impl->stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                     [done](error_code ec) { done(ec, 0); });
    });
    m_impl->connected = !ec;
}

RawConnection::~RawConnection() = default;

bool RawConnection::connected() const {
    return m_impl->connected;
}

void RawConnection::set_timeout(std::chrono::milliseconds timeout) {
    m_impl->timeout = timeout;
}

bool RawConnection::send(std::string_view bytes) {
    auto ec = m_impl->run([&](auto done) {
        asio::async_write(m_impl->stream, asio::buffer(bytes.data(), bytes.size()), done);
    });
    return !ec;
}

RawReply RawConnection::read_reply() {
    m_impl->begin_reply();
    auto ec = m_impl->run([&](auto done) {
        http::async_read(m_impl->stream, m_impl->buffer, *m_impl->parser, done);
    });
    if (m_impl->parser->is_header_done()) {
        m_impl->collect_head();
    }
    return m_impl->finish(ec);
}

RawReply RawConnection::read_until(std::string_view text) {
    m_impl->begin_reply();
    error_code ec;
    while (!ec && !m_impl->parser->is_done() &&
           (!m_impl->parser->is_header_done() ||
            m_impl->parser->get().body().find(text) == std::string::npos)) {
        ec = m_impl->run([&](auto done) {
            http::async_read_some(m_impl->stream, m_impl->buffer, *m_impl->parser, done);
        });
    }
    if (m_impl->parser->is_header_done()) {
        m_impl->collect_head();
    }
    RawReply partial = m_impl->reply;
    partial.body = m_impl->parser->get().body();
    partial.complete = m_impl->parser->is_done();
    if (ec) {
        partial.error = ec.message();
    }
    return partial;
}

bool RawConnection::wait_closed() {
    char scratch[4096];
    for (;;) {
        auto ec = m_impl->run(
            [&](auto done) { m_impl->stream.async_read_some(asio::buffer(scratch), done); });
        if (ec == asio::error::timed_out) {
            return false;
        }
        if (ec) {
            return true;
        }
    }
}

bool RawConnection::untouched() {
    if (m_impl->buffer.size() > 0 || !m_impl->stream.is_open()) {
        return false;
    }
    pollfd pfd{m_impl->stream.native_handle(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 0;
}

void RawConnection::close() {
    error_code ignored;
    m_impl->stream.shutdown(tcp::socket::shutdown_both, ignored);
    m_impl->stream.close(ignored);
}

RawReply raw_exchange(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds timeout) {
    RawConnection connection(port, timeout);
    if (!connection.connected()) {
        RawReply failed;
        failed.error = "cannot connect";
        return failed;
    }
    if (!connection.send(request)) {
        RawReply failed;
        failed.error = "cannot send";
        return failed;
    }
    return connection.read_reply();
}

} // namespace kavrel::test
