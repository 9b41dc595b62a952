// What request bodies in flight hold together stays within the gateway's budget, however many
// connections send them: a body that does not fit waits its turn, one that waits too long is told
// so, and every body gives its room back once its request has been answered. A budget of two
// small bodies here; the product's, against six bodies over the limit at once, is in
// over_limit_bodies_test.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "proxy/gateway_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::raw_request;
using test::RawConnection;

constexpr std::size_t BODY = 400 * 1024;
constexpr std::size_t BUDGET = 1024 * 1024; // two bodies, not three

class GatewayBodyBudget : public test::GatewayFixture {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.body_budget = BUDGET;
        // How long a body waits for room.
        settings.server.idle_timeout = test::scaled(3s);
        test::BodyBudgetWatch::attach(watch, settings.server);
    }

    bool send(RawConnection& connection, char fill) {
        return connection.send(
            raw_request("POST", "/v1/messages", admitted(), std::string(BODY, fill)));
    }

    std::shared_ptr<test::BodyBudgetWatch> watch = std::make_shared<test::BodyBudgetWatch>();
};

TEST_F(GatewayBodyBudget, BodiesBeyondItWaitTheirTurnOrAreToldSo) {
    // Answers the service holds open: their requests, and so their bodies, stay in flight.
    test::UpstreamReply held_open;
    held_open.pieces = {"event: a\n\n"};
    held_open.stall = true;
    upstream.reply("POST", "/api/v1/messages", held_open);

    auto first = std::make_unique<RawConnection>(port);
    RawConnection second(port);
    ASSERT_TRUE(send(*first, 'a'));
    ASSERT_EQ(first->read_until("event: a").status, 200);
    ASSERT_TRUE(send(second, 'b'));
    ASSERT_EQ(second.read_until("event: a").status, 200);

    // The budget is full: a third body waits for room, and a fourth behind it.
    RawConnection third(port);
    RawConnection fourth(port);
    ASSERT_TRUE(send(third, 'c'));
    ASSERT_TRUE(watch->wait_for(2 * BODY, 1, test::scaled(10s)));
    ASSERT_TRUE(send(fourth, 'd'));
    ASSERT_TRUE(watch->wait_for(2 * BODY, 2, test::scaled(10s)));

    // The first request ends: the third body takes its room. The fourth finds none before its
    // wait is over, and is answered so.
    first.reset();
    EXPECT_EQ(third.read_until("event: a").status, 200);
    auto refused = fourth.read_reply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("content-type"), "application/json");
    EXPECT_EQ(refused.body, R"({"error":{"message":"the gateway is holding too many request )"
                            R"(bodies; try again shortly"}})");

    // Three bodies reached the service whole, in the order they came.
    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].body, std::string(BODY, static_cast<char>('a' + i))) << i;
    }

    // Every body gives its room back once its request is over.
    second.close();
    third.close();
    EXPECT_TRUE(watch->wait_for(0, 0, test::scaled(10s)));
    EXPECT_EQ(watch->peak(), 2 * BODY);
}

} // namespace
} // namespace kavrel
