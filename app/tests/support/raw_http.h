// A plain HTTP/1.1 client for tests of local servers: sends requests exactly as written (any Host,
// Origin or non-ASCII header bytes, chunked bodies) and reads replies piece by piece, so that a
// test can leave in the middle of a streamed answer or see one that was cut off. Every wait has a
// deadline (by default 30 s times the scale).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/time_scale.h"

namespace kavrel::test {

struct RawReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;
    // The reply ended properly (its full length, or the final chunk, arrived).
    bool complete = false;
    std::string error;

    std::optional<std::string> header(std::string_view name) const;
};

// "METHOD target HTTP/1.1", the headers as given (no Host unless given), and the body with a
// Content-Length when it is not empty.
std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body = {});

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port,
                           std::chrono::milliseconds timeout = scaled(std::chrono::seconds(30)));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const;
    // The deadline for each following step.
    void set_timeout(std::chrono::milliseconds timeout);
    bool send(std::string_view bytes);
    // Reads one whole reply (for a cut-off reply: what arrived, with `complete` false).
    RawReply read_reply();
    // Reads the head and then body pieces until the body holds `text` (or the reply ends).
    RawReply read_until(std::string_view text);
    // True when the server closes the connection before the deadline.
    bool wait_closed();
    // True while the server has neither sent anything on the connection nor closed it.
    bool untouched();
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// One request on a fresh connection, one reply.
RawReply raw_exchange(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds timeout = scaled(std::chrono::seconds(30)));

} // namespace kavrel::test
