// Bodies over the limit from several clients at once: every client gets its 413, and its whole
// body is taken (drained) so that its send completes, on a busy machine as on an idle one, as
// nginx does. What each client met is counted, not timed. The gateway keeps its product limits
// here (for a request head, for a body, for the drain after an answer), since what is checked is
// how a client fares against them while the gateway's one I/O thread takes in six large bodies at
// once; the cases cover an announced and a chunked body, a body one byte over, the Claude Desktop
// and Gemini routes, and a client that stops after the head.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/gateway_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

constexpr std::size_t MiB = 1024 * 1024;
constexpr int CLIENTS = 6;
const std::string TOO_LARGE = "Failed to buffer the request body: length limit exceeded";

struct OverLimit {
    const char* name;
    const char* target;
    bool chunked;
    std::size_t length; // the body's size, as announced or as sent in chunks
    bool head_only;     // the client sends the head and stops
};

const OverLimit CASES[] = {
    {"64 MiB announced", "/v1/messages", false, 64 * MiB, false},
    {"128 MiB announced, Claude Desktop", "/claude-desktop", false, 128 * MiB, false},
    {"one byte over, announced", "/claude-desktop/v1/messages", false,
     proxy::GATEWAY_BODY_LIMIT + 1, false},
    {"64 MiB chunked, Gemini", "/v1beta/models/m:generateContent", true, 64 * MiB, false},
    {"one byte over, chunked", "/v1/messages", true, proxy::GATEWAY_BODY_LIMIT + 1, false},
    {"64 MiB announced, head only", "/v1beta/models/m:streamGenerateContent", false, 64 * MiB,
     true},
};
static_assert(std::size(CASES) == CLIENTS, "one case per client in each round");

class GatewayOverLimit : public test::GatewayFixture {
protected:
    // The server's limits as shipped, not times the tests' scale.
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server = proxy::ServerOptions{};
    }

    // The head of a case's request; the Gemini route gets its token as Gemini CLI sends it.
    static std::string head(const OverLimit& c) {
        auto headers = std::string_view(c.target).starts_with("/v1beta")
                           ? test::UpstreamHeaders{{"Host", "127.0.0.1:15721"},
                                                   {"x-goog-api-key", test::TEST_GATEWAY_TOKEN}}
                           : admitted();
        std::string text = test::raw_request("POST", c.target, headers);
        text.replace(text.size() - 2, 2,
                     c.chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                               : "Content-Length: " + std::to_string(c.length) + "\r\n\r\n");
        return text;
    }

    // Sends a case's request, its body a mebibyte at a time as a streaming client does: true
    // when all of it went out.
    static bool send(RawConnection& connection, const OverLimit& c) {
        static const std::string block(MiB, 'a');
        static const std::string chunk = "100000\r\n" + block + "\r\n";
        if (!connection.send(head(c))) {
            return false;
        }
        if (c.head_only) {
            return true;
        }
        std::size_t left = c.length;
        for (; left >= MiB; left -= MiB) {
            if (!connection.send(c.chunked ? std::string_view(chunk) : std::string_view(block))) {
                return false;
            }
        }
        std::string rest = block.substr(0, left);
        if (c.chunked) {
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", left);
            rest = (left > 0 ? size + rest + "\r\n" : "") + "0\r\n\r\n";
        }
        return rest.empty() || connection.send(rest);
    }

    // What a client met: "413" when its whole request went out and the answer came, else what
    // went wrong (no answer at all, another status, a send that failed).
    static std::string outcome(bool sent, const test::RawReply& reply) {
        std::string what =
            reply.status == 0 ? "no answer (" + reply.error + ")" : std::to_string(reply.status);
        if (reply.status == 413 && reply.body != TOO_LARGE) {
            what += " with another body";
        }
        if (!sent) {
            what += " after a failed send";
        }
        return what;
    }

    struct Tally {
        std::mutex mutex;
        std::map<std::string, int> outcomes;
        void add(const OverLimit& c, std::string what) {
            std::lock_guard lock(mutex);
            ++outcomes[what == "413" ? what : what + ": " + c.name];
        }
    };
};

// Six clients side by side, each sending the six cases one after another on new connections.
TEST_F(GatewayOverLimit, SixClientsAtOnceAllGetTheirAnswer) {
    Tally tally;
    std::vector<std::thread> clients;
    for (int client = 0; client < CLIENTS; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; i < CLIENTS; ++i) {
                const OverLimit& c = CASES[(client + i) % CLIENTS];
                RawConnection connection(port, test::scaled(60s));
                bool sent = send(connection, c);
                tally.add(c, outcome(sent, connection.read_reply()));
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(tally.outcomes, (std::map<std::string, int>{{"413", CLIENTS * CLIENTS}}));
}

// One client opens six connections at once and then sends a request on each in turn, as a pool
// that connects ahead does: the last ones send their head only once the others' bodies are in,
// which on a busy machine may be many seconds after they opened. A connection closed for its
// head's time limit meanwhile leaves its client with no answer at all.
TEST_F(GatewayOverLimit, ConnectionsOpenedAheadAllGetTheirAnswer) {
    constexpr int ROUNDS = 2;
    Tally tally;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < CLIENTS; ++i) {
            connections.push_back(std::make_unique<RawConnection>(port, test::scaled(60s)));
        }
        std::vector<bool> sent;
        for (int i = 0; i < CLIENTS; ++i) {
            sent.push_back(send(*connections[i], CASES[i]));
        }
        for (int i = 0; i < CLIENTS; ++i) {
            tally.add(CASES[i], outcome(sent[i], connections[i]->read_reply()));
        }
    }
    EXPECT_EQ(tally.outcomes, (std::map<std::string, int>{{"413", ROUNDS * CLIENTS}}));
}

} // namespace
} // namespace kavrel
