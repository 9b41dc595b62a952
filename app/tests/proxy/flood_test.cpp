// A flood of connections that send request heads a byte at a time and never finish them, or send
// nothing at all, each reopened as soon as the gateway closes it, as any program on the machine
// can keep up without the gateway token; beside it, clients that do send their requests: on a
// kept-open connection, on connections opened ahead, on fresh ones, with a body that comes slowly.
// The gateway's bound is small here so that the flood overflows it many times over; what each
// client met is counted, not timed.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/gateway_fixture.h"
#include "support/time_scale.h"
#include "support/trickle_flood.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::TrickleFlood;
using test::wait_until;

constexpr std::size_t BOUND = 8;
constexpr int FLOOD = 3 * BOUND;
constexpr int AHEAD = 3;
constexpr int ROUNDS = 4;

class GatewayFlooded : public test::GatewayFixture {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.max_connections = BOUND;
    }
    void SetUp() override {
        test::GatewayFixture::SetUp();
        upstream.reply("POST", "/api/v1/messages", test::UpstreamReply::json(200, R"({"ok":1})"));
    }

    std::string request() const {
        return test::raw_request("POST", "/v1/messages", admitted(), R"({"model":"m"})");
    }
};

TEST_F(GatewayFlooded, ClientsBesideTricklingHeadsHaveEveryRequestAnswered) {
    TrickleFlood flood(port, FLOOD, 20ms);
    // The flood overflows the bound, and the gateway keeps closing its connections for the ones
    // that wait behind them.
    ASSERT_TRUE(wait_until([&] { return flood.reopened() >= FLOOD; }, test::scaled(30s)));

    std::map<std::string, int> outcomes;
    auto count = [&](const char* client, const test::RawReply& reply) {
        ++outcomes[std::string(client) + ": " +
                   (reply.status == 0 ? "no answer (" + reply.error + ")"
                                      : std::to_string(reply.status))];
    };
    RawConnection kept(port);
    ASSERT_TRUE(kept.send(request()));
    count("kept open", kept.read_reply());
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::unique_ptr<RawConnection>> ahead;
        for (int i = 0; i < AHEAD; ++i) {
            ahead.push_back(std::make_unique<RawConnection>(port));
        }
        // A request whose body comes slowly: its head is whole, and the rest follows later.
        const std::string slow_request = request();
        const std::size_t slow_split = slow_request.size() - 4;
        RawConnection slow(port);
        if (!slow.send(std::string_view(slow_request).substr(0, slow_split))) {
            ++outcomes["body sent slowly: send failed"];
        }
        // While the kept-open connection and the ones opened ahead wait, and the slow body
        // comes, the flood's connections come and go many times over.
        const std::size_t before = flood.reopened();
        ASSERT_TRUE(
            wait_until([&] { return flood.reopened() >= before + FLOOD; }, test::scaled(30s)));

        for (auto& connection : ahead) {
            if (!connection->send(request())) {
                ++outcomes["opened ahead: send failed"];
            }
        }
        if (!kept.send(request())) {
            ++outcomes["kept open: send failed"];
        }
        if (!slow.send(std::string_view(slow_request).substr(slow_split))) {
            ++outcomes["body sent slowly: send failed"];
        }
        count("fresh", test::raw_exchange(port, request()));
        count("body sent slowly", slow.read_reply());
        for (auto& connection : ahead) {
            count("opened ahead", connection->read_reply());
        }
        count("kept open", kept.read_reply());
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"body sent slowly: 200", ROUNDS},
                                                    {"fresh: 200", ROUNDS},
                                                    {"kept open: 200", ROUNDS + 1},
                                                    {"opened ahead: 200", ROUNDS * AHEAD}}));
}

// Connections that send nothing cannot be told from ones a client opened ahead, and a flood of them
// that reopens what is closed costs a connection accepted meanwhile its place before it sends. A
// connection that has had its answers keeps its place all the same.
TEST_F(GatewayFlooded, KeptOpenConnectionOutlastsASilentFlood) {
    RawConnection kept(port);
    ASSERT_TRUE(kept.send(request()));
    ASSERT_EQ(kept.read_reply().status, 200);

    TrickleFlood flood(port, FLOOD, 20ms, true);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::size_t before = flood.reopened();
        ASSERT_TRUE(
            wait_until([&] { return flood.reopened() >= before + FLOOD; }, test::scaled(30s)));
        bool sent = kept.send(request());
        auto reply = kept.read_reply();
        ++outcomes[!sent               ? "send failed"
                   : reply.status == 0 ? "no answer (" + reply.error + ")"
                                       : std::to_string(reply.status)];
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"200", ROUNDS}}));
}

// A connection accepted a moment ago that has sent nothing yet may be a client's whose request is
// on its way (a busy machine may hold its client back between connecting and sending): a newcomer
// takes the place of a connection that has been silent for longer, and the client's request is
// answered when it comes.
class GatewayFreshConnections : public GatewayFlooded {
protected:
    static constexpr std::chrono::milliseconds FRESH{500};
    void adjust(proxy::GatewaySettings& settings) override {
        GatewayFlooded::adjust(settings);
        settings.server.fresh_connection = test::scaled(FRESH);
    }
};

TEST_F(GatewayFreshConnections, AClientsConnectionOutlastsOlderSilentOnes) {
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i + 1 < BOUND; ++i) {
        silent.push_back(std::make_unique<RawConnection>(port));
    }
    // They have been silent for longer than a connection counts as fresh.
    ASSERT_TRUE(outlast_fresh(FRESH));
    RawConnection client(port);
    RawConnection newcomer(port);
    ASSERT_TRUE(newcomer.send(request()));
    EXPECT_EQ(newcomer.read_reply().status, 200);
    ASSERT_TRUE(client.send(request()));
    EXPECT_EQ(client.read_reply().status, 200);
    EXPECT_EQ(std::count_if(silent.begin(), silent.end(), [](auto& c) { return !c->untouched(); }),
              1);
}

} // namespace
} // namespace kavrel
