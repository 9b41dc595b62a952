// What the gateway benchmarks share: a home of their own with the credentials the gateway reads,
// percentiles, finding the numbered marks "#{index}|" that their fake model service puts into each
// streamed event, and how that fake reads a request and frames a chunked answer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <unistd.h>

#include "auth/credentials.h"
#include "platform/platform.h"

namespace kavrel::bench {

// The credentials a benchmark's gateway reads: the key it sends to the fake service, and the token
// the clients send to it.
inline constexpr const char* API_KEY = "kv-bench-key";
inline constexpr const char* GATEWAY_TOKEN = "qtx_bench-token-0123456789";

// A home of the benchmark's own for its run, so that the credentials it stores never touch the
// user's: HOME names a new folder under the temporary folder (in the process environment too, for
// the programs it starts), the XDG folders and proxy variables are cleared, and API_KEY and
// GATEWAY_TOKEN are stored. Made before any thread starts; removed at the end.
class BenchHome {
public:
    explicit BenchHome(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
        platform::env_set("HOME", m_path.string());
        ::setenv("HOME", m_path.c_str(), 1);
        for (const char* variable :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "http_proxy", "https_proxy", "all_proxy",
              "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            platform::env_unset(variable);
            ::unsetenv(variable);
        }
        if (!credential_set(CRED_API_KEY, API_KEY) ||
            !credential_set(CRED_GATEWAY_TOKEN, GATEWAY_TOKEN)) {
            std::fprintf(stderr, "cannot store the bench credentials\n");
            std::exit(1);
        }
    }
    ~BenchHome() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Reads a stream piece by piece and reports each mark's index once it is whole: a mark split
// across two pieces waits for the second.
class EventMarks {
public:
    template <typename OnMark> void feed(std::string_view piece, OnMark on_mark) {
        m_pending.append(piece);
        std::size_t pos = 0;
        while (true) {
            std::size_t hash = m_pending.find('#', pos);
            if (hash == std::string::npos) {
                m_pending.clear();
                return;
            }
            std::size_t bar = m_pending.find('|', hash);
            if (bar == std::string::npos) {
                m_pending.erase(0, hash);
                return;
            }
            on_mark(std::atoi(m_pending.c_str() + hash + 1));
            pos = bar + 1;
        }
    }

private:
    std::string m_pending;
};

// The request line's target and the length of the body a request head announces (0 when none).
struct RequestHead {
    std::string target;
    std::size_t length = 0;
};

// Reads the head of the next request on `stream` and takes it out of `buffer`; nothing once the
// connection has ended.
template <typename Stream>
std::optional<RequestHead> read_request_head(Stream& stream, boost::asio::streambuf& buffer) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    std::size_t head_size = asio::read_until(stream, buffer, "\r\n\r\n", ec);
    if (ec) {
        return std::nullopt;
    }
    std::string head(asio::buffers_begin(buffer.data()),
                     asio::buffers_begin(buffer.data()) + static_cast<long>(head_size));
    buffer.consume(head_size);
    RequestHead parsed;
    if (auto space = head.find(' '); space != std::string::npos) {
        parsed.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    }
    for (std::string_view name : {"Content-Length: ", "content-length: "}) {
        if (auto at = head.find(name); at != std::string::npos) {
            parsed.length = std::stoul(head.substr(at + name.size()));
        }
    }
    return parsed;
}

// Reads a body of `length` bytes, what `buffer` already holds first, and takes it out of
// `buffer`; nothing once the connection has ended.
template <typename Stream>
std::optional<std::string> read_request_body(Stream& stream, boost::asio::streambuf& buffer,
                                             std::size_t length) {
    namespace asio = boost::asio;
    if (buffer.size() < length) {
        boost::system::error_code ec;
        asio::read(stream, buffer, asio::transfer_exactly(length - buffer.size()), ec);
        if (ec) {
            return std::nullopt;
        }
    }
    std::string body(asio::buffers_begin(buffer.data()),
                     asio::buffers_begin(buffer.data()) + static_cast<long>(length));
    buffer.consume(length);
    return body;
}

// The head of a streamed answer, whose events follow as chunks.
inline constexpr std::string_view STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// `data` framed as one chunk of a chunked body.
inline std::string chunk(std::string_view data) {
    char size[20];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string framed(size, static_cast<std::size_t>(n));
    framed.append(data);
    framed.append("\r\n");
    return framed;
}

} // namespace kavrel::bench
