// A fake of the service's model API on the IPv4 loopback, for the local gateway's tests: every
// request is logged, and each route answers a scripted reply that can be sent in timed pieces
// (chunked or with a length), stall after some pieces, or break off with a connection reset. It
// also notices when its client closes the connection while a reply is still going, which is how
// tests see that the gateway gave up an upstream request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::test {

using UpstreamHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpstreamRequest {
    std::string method;
    std::string target; // path and query as sent
    UpstreamHeaders headers;
    std::string body;

    // First value of a header, name compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct UpstreamReply {
    int status = 200;
    // Sent as given; nothing is added but the framing.
    UpstreamHeaders headers;
    // The body, one write per piece.
    std::vector<std::string> pieces;
    // Waited before the head, and before each piece.
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds piece_delay{0};
    // Chunked transfer coding; otherwise a Content-Length for the whole body.
    bool chunked = true;
    // After the pieces: wait without ending the body until the client goes away.
    bool stall = false;
    // After the pieces: reset the connection instead of ending the body.
    bool reset = false;
    // Reset the connection at once, before any head.
    bool reset_before_head = false;

    static UpstreamReply json(int status, std::string body);
};

using UpstreamHandler = std::function<UpstreamReply(const UpstreamRequest&)>;

class FakeUpstream {
public:
    FakeUpstream();
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    std::uint16_t port() const;
    std::string origin() const; // "http://127.0.0.1:{port}"

    // Routes by method and path (without query); a path with no route answers 404.
    void route(std::string method, std::string path, UpstreamHandler handler);
    void reply(std::string method, std::string path, UpstreamReply reply);

    std::vector<UpstreamRequest> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Connections accepted so far.
    std::size_t connection_count() const;

    // Replies whose client closed the connection before the reply had ended.
    std::size_t client_disconnects() const;
    bool wait_for_client_disconnects(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// A loopback port that refuses connections for as long as this object lives: a socket is bound to
// it but does not listen, so a connection attempt is refused at once, and no other socket can bind
// the port meanwhile (unlike a port that was merely free a moment ago).
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string origin() const; // "http://127.0.0.1:{port}"

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace kavrel::test
