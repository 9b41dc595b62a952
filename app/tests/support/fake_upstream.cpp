// The fake model API: blocking Beast on one thread per connection, which keeps the scripting
// (delays, stalls, resets) plain sequential code.
#include "support/fake_upstream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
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

namespace {

std::string to_string(beast::string_view text) {
    return std::string(text.data(), text.size());
}

} // namespace

std::optional<std::string> UpstreamRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

UpstreamReply UpstreamReply::json(int status, std::string body) {
    UpstreamReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.pieces = {std::move(body)};
    reply.chunked = false;
    return reply;
}

struct FakeUpstream::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread accept_thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, UpstreamHandler> routes;
    std::vector<UpstreamRequest> log;
    std::size_t disconnects = 0;
    std::vector<std::thread> connection_threads;
    std::vector<std::shared_ptr<tcp::socket>> open_sockets;

    void accept_loop() {
        while (!stopping) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code ec;
            acceptor.accept(*socket, ec);
            if (stopping) {
                break;
            }
            if (ec) {
                continue;
            }
            std::lock_guard lock(mutex);
            open_sockets.push_back(socket);
            connection_threads.emplace_back([this, socket] { serve(*socket); });
        }
    }

    void note_disconnect() {
        if (stopping) {
            return;
        }
        std::lock_guard lock(mutex);
        ++disconnects;
        changed.notify_all();
    }

    UpstreamReply answer(const UpstreamRequest& request) {
        UpstreamHandler handler;
        {
            std::lock_guard lock(mutex);
            auto path = request.target.substr(0, request.target.find('?'));
            auto it = routes.find({request.method, path});
            if (it != routes.end()) {
                handler = it->second;
            }
        }
        if (!handler) {
            return UpstreamReply::json(404, R"({"error":"no such route"})");
        }
        return handler(request);
    }

    static void reset_connection(tcp::socket& socket) {
        beast::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

    // Blocks until the client closes the connection (or the fake stops).
    void wait_for_close(tcp::socket& socket) {
        char scratch[4096];
        beast::error_code ec;
        while (!ec) {
            socket.read_some(asio::buffer(scratch), ec);
        }
        note_disconnect();
    }

    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64ull * 1024 * 1024);
            beast::error_code ec;
            http::read(socket, buffer, parser, ec);
            if (ec) {
                return;
            }
            const auto& message = parser.get();
            UpstreamRequest request;
            request.method = to_string(message.method_string());
            request.target = to_string(message.target());
            for (const auto& field : message) {
                request.headers.emplace_back(to_string(field.name_string()),
                                             to_string(field.value()));
            }
            request.body = message.body();
            {
                std::lock_guard lock(mutex);
                log.push_back(request);
                changed.notify_all();
            }
            UpstreamReply reply = answer(request);
            if (!send(socket, reply)) {
                return;
            }
            if (!message.keep_alive()) {
                beast::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
        }
    }

    // False when the connection is finished with.
    bool send(tcp::socket& socket, const UpstreamReply& reply) {
        if (reply.reset_before_head) {
            reset_connection(socket);
            return false;
        }
        std::this_thread::sleep_for(reply.head_delay);
        http::response<http::empty_body> head;
        head.version(11);
        head.result(static_cast<unsigned>(reply.status));
        for (const auto& [name, value] : reply.headers) {
            head.insert(name, value);
        }
        if (reply.chunked) {
            head.chunked(true);
        } else {
            std::size_t total = 0;
            for (const auto& piece : reply.pieces) {
                total += piece.size();
            }
            head.content_length(total);
        }
        beast::error_code ec;
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket, serializer, ec);
        for (const auto& piece : reply.pieces) {
            if (ec) {
                break;
            }
            std::this_thread::sleep_for(reply.piece_delay);
            if (reply.chunked) {
                asio::write(socket, http::make_chunk(asio::buffer(piece)), ec);
            } else {
                asio::write(socket, asio::buffer(piece), ec);
            }
        }
        if (ec) {
            note_disconnect();
            return false;
        }
        if (reply.reset) {
            reset_connection(socket);
            return false;
        }
        if (reply.stall) {
            wait_for_close(socket);
            return false;
        }
        if (reply.chunked) {
            asio::write(socket, http::make_chunk_last(), ec);
        }
        return !ec;
    }
};

FakeUpstream::FakeUpstream() : m_impl(std::make_shared<Impl>()) {
    auto& acceptor = m_impl->acceptor;
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    m_impl->port = acceptor.local_endpoint().port();
    m_impl->accept_thread = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

FakeUpstream::~FakeUpstream() {
    m_impl->stopping = true;
    {
        // Wake the blocking accept with a connection of our own.
        asio::io_context io;
        tcp::socket wake(io);
        beast::error_code ignored;
        wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_impl->port), ignored);
    }
    m_impl->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& socket : m_impl->open_sockets) {
            beast::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        threads = std::move(m_impl->connection_threads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::uint16_t FakeUpstream::port() const {
    return m_impl->port;
}

std::string FakeUpstream::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

void FakeUpstream::route(std::string method, std::string path, UpstreamHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeUpstream::reply(std::string method, std::string path, UpstreamReply reply) {
    route(std::move(method), std::move(path), [reply](const UpstreamRequest&) { return reply; });
}

std::vector<UpstreamRequest> FakeUpstream::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

bool FakeUpstream::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->log.size() >= count; });
}

std::size_t FakeUpstream::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open_sockets.size();
}

std::size_t FakeUpstream::client_disconnects() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->disconnects;
}

bool FakeUpstream::wait_for_client_disconnects(std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->disconnects >= count; });
}

RefusedPort::RefusedPort() {
    // Plain sockets: Asio's acceptor would set SO_REUSEADDR, which lets another socket share the
    // port.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    m_port = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string RefusedPort::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

} // namespace kavrel::test
