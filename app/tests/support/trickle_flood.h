// A flood of connections to a port on 127.0.0.1 that send a request head a byte at a time and
// never end it, or send nothing at all, each opened again as soon as the server closes it: what
// any program on the machine can keep up against the local gateway without its token. Or, from a
// client that holds the token, a whole head announcing a large body (and maybe its start) and then
// the rest of that body a piece at a time. Used by the gateway's tests and by the benchmark that
// sets the gateway beside nginx. Header only, so that the benchmarks, built without the test
// support library, can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kavrel::test {

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// `connections` connections, each sending one byte of a head that never ends every `gap` (or
// nothing, when `silent`); with an `opening`, each sends it whole first and then `piece` bytes of
// what follows it every `gap`. One the server closes (or answers) is opened again at once. Runs
// on a thread of its own from construction to destruction.
class TrickleFlood {
public:
    using Clock = std::chrono::steady_clock;

    TrickleFlood(std::uint16_t port, int connections, std::chrono::milliseconds gap,
                 bool silent = false, std::string opening = {}, std::size_t piece = 1)
        : m_port(port), m_gap(gap), m_silent(silent), m_opening(std::move(opening)),
          m_piece(opening_piece(m_opening, piece)),
          m_sockets(static_cast<std::size_t>(connections)) {
        m_thread = std::thread([this] { run(); });
    }
    ~TrickleFlood() {
        m_stop = true;
        m_thread.join();
    }
    TrickleFlood(const TrickleFlood&) = delete;
    TrickleFlood& operator=(const TrickleFlood&) = delete;

    // Connections the server closed and the flood opened again.
    std::size_t reopened() const { return m_reopened; }

private:
    struct Socket {
        int fd = -1;
        std::size_t sent = 0;
        Clock::time_point next;
    };

    static constexpr std::string_view HEAD =
        "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

    // What follows an opening, a piece at a time.
    static std::string opening_piece(const std::string& opening, std::size_t piece) {
        return opening.empty() ? std::string() : std::string(piece, 'a');
    }

    // Sends the next byte of the head (or the next piece after an opening) and sets when the one
    // after it is due: false when the connection is gone.
    bool trickle(Socket& socket) const {
        socket.next = Clock::now() + m_gap;
        if (m_silent) {
            return true;
        }
        if (!m_piece.empty() && socket.sent >= HEAD.size()) {
            // A server that reads nothing for now leaves the piece unsent, not the connection.
            return ::send(socket.fd, m_piece.data(), m_piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >=
                       0 ||
                   errno == EAGAIN || errno == EWOULDBLOCK;
        }
        char byte = socket.sent < HEAD.size() ? HEAD[socket.sent] : 'a';
        if (::send(socket.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return false;
        }
        ++socket.sent;
        return true;
    }

    void open(Socket& socket) const {
        socket = Socket{connect_loopback(m_port), 0, Clock::now()};
        if (socket.fd >= 0 && !m_opening.empty()) {
            // The head is whole: what follows is trickled.
            socket.sent = HEAD.size();
            if (::send(socket.fd, m_opening.data(), m_opening.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(m_opening.size())) {
                ::close(socket.fd);
                socket.fd = -1;
            }
        }
        if (socket.fd >= 0 && !trickle(socket)) {
            ::close(socket.fd);
            socket.fd = -1;
        }
    }

    void run() {
        using namespace std::chrono_literals;
        for (auto& socket : m_sockets) {
            open(socket);
        }
        std::vector<pollfd> polled(m_sockets.size());
        while (!m_stop) {
            auto next = Clock::now() + 100ms;
            for (std::size_t i = 0; i < m_sockets.size(); ++i) {
                polled[i] = {m_sockets[i].fd, POLLIN, 0};
                next = std::min(next, m_sockets[i].next);
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(0, wait.count())));
            const auto now = Clock::now();
            for (std::size_t i = 0; i < m_sockets.size(); ++i) {
                auto& socket = m_sockets[i];
                // The server never answers a head that has not ended: anything to read is its
                // close. A body that has not ended may be answered (refused) before its close.
                bool closed = socket.fd < 0 || polled[i].revents != 0 ||
                              (socket.next <= now && !trickle(socket));
                if (closed) {
                    if (socket.fd >= 0) {
                        ::close(socket.fd);
                        ++m_reopened;
                    }
                    open(socket);
                }
            }
        }
        for (auto& socket : m_sockets) {
            if (socket.fd >= 0) {
                ::close(socket.fd);
            }
        }
    }

    std::uint16_t m_port;
    std::chrono::milliseconds m_gap;
    bool m_silent;
    std::string m_opening;
    std::string m_piece; // after an opening
    std::vector<Socket> m_sockets;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_reopened{0};
    std::thread m_thread;
};

} // namespace kavrel::test
