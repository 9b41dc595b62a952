// A client that reads slower than the service sends: the gateway stops reading the service's
// answer instead of piling it up, and lets everything through in order once the client reads
// again. Both relays, through a running gateway against a raw loopback service.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <poll.h>

#include "auth/credentials.h"
#include "proxy/gateway_fixture.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using test::wait_until;

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Answers one request with an event stream of `events` copies of `event`, written without
// blocking, and notes how far it got and whether it had to wait for the reader.
class StreamingService {
public:
    StreamingService(std::string event, std::size_t events)
        : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // A write that waits this long for the reader counts as stalled.
        const int stall_ms = static_cast<int>(test::scaled(500ms).count());
        m_thread = std::thread([this, event = std::move(event), events, stall_ms] {
            boost::system::error_code ec;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, ec);
            if (ec) {
                return;
            }
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n", ec);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                     "Connection: close\r\n\r\n";
            asio::write(socket, asio::buffer(head), ec);
            socket.non_blocking(true);
            for (std::size_t i = 0; i < events && !ec; ++i) {
                std::size_t offset = 0;
                while (offset < event.size()) {
                    std::size_t n = socket.write_some(
                        asio::buffer(event.data() + offset, event.size() - offset), ec);
                    if (ec == asio::error::would_block) {
                        ec.clear();
                        pollfd pfd{socket.native_handle(), POLLOUT, 0};
                        if (::poll(&pfd, 1, stall_ms) == 0) {
                            stalled = true;
                        }
                        continue;
                    }
                    if (ec) {
                        return;
                    }
                    offset += n;
                    written += n;
                }
            }
            socket.shutdown(tcp::socket::shutdown_send, ec);
            // Until the gateway has read everything and hung up.
            pollfd pfd{socket.native_handle(), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(test::scaled(60s).count()));
        });
    }
    ~StreamingService() {
        boost::system::error_code ec;
        m_acceptor.close(ec);
        m_thread.join();
    }
    std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port());
    }

    std::atomic<std::size_t> written{0};
    std::atomic<bool> stalled{false};

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

TEST(SlowClient, StopsTheServiceReadUntilTheClientCatchesUp) {
    // Far more than the loopback socket buffers on both sides of the gateway can hold, so a
    // service read without pause can finish, and one that is not read stalls.
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" +
                              std::string(16 * 1024, 'x') + "\"}}]}\n\n";
    const std::size_t events = (32u << 20) / event.size();
    struct Case {
        const char* target;
        std::size_t frames; // "data: " lines the client receives
    };
    const Case cases[] = {
        {"/v1/messages", events},
        // Every event's frame, then the final one.
        {"/v1beta/models/m:streamGenerateContent", events + 1},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, test::TEST_GATEWAY_TOKEN));
        ASSERT_TRUE(credential_set(CRED_API_KEY, test::TEST_API_KEY));
        StreamingService service(event, events);
        proxy::GatewaySettings settings;
        settings.port = 0;
        settings.upstream_origin = service.origin();
        test::scale_limits(settings);
        proxy::GatewayCell cell(std::move(settings));
        auto port = proxy::ensure_gateway_started(cell);
        ASSERT_TRUE(port) << port.error();

        test::RawConnection client(*port, test::scaled(120s));
        ASSERT_TRUE(client.send(test::raw_request(
            "POST", c.target,
            {{"Host", "127.0.0.1:15721"},
             {"Authorization", std::string("Bearer ") + test::TEST_GATEWAY_TOKEN}},
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})")));
        // Nobody reads: the service's writes stall long before half of it has left.
        ASSERT_TRUE(wait_until([&] { return service.stalled.load(); }, test::scaled(60s)))
            << c.target;
        EXPECT_LT(service.written.load(), events * event.size() / 2) << c.target;

        // Reading again lets everything through, complete.
        auto reply = client.read_reply();
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_TRUE(reply.complete) << c.target;
        EXPECT_EQ(count(reply.body, "data: "), c.frames) << c.target;
    }
}

} // namespace
} // namespace kavrel
