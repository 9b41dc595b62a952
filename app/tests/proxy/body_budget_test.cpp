// What request bodies in flight hold together stays within the gateway's budget, however many
// connections send them: a body that does not fit waits its turn, one that waits too long is told
// so, and every body gives its room back once its request has been answered. A small body never
// waits behind large ones, and a connection waiting for room is one that may be closed for a
// newcomer. The first suite sets a budget of two small bodies; the others keep the product's,
// filled by bodies at the limit that a client holding the gateway token announces and sends
// slowly. The product's budget against six bodies over the limit at once is in
// over_limit_bodies_test.cpp.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
        // The bodies here are large ones.
        settings.server.small_body_limit = BODY / 4;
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

// ---- bodies at the limit, sent slowly ------------------------------------------------------

constexpr std::size_t LIMIT = proxy::GATEWAY_BODY_LIMIT;
// Bodies at the limit that the product's budget holds at once.
constexpr std::size_t HELD = 4;

// The head of a request whose body is announced (`length`) or comes in chunks (none).
std::string head_of(const char* target, const test::UpstreamHeaders& headers,
                    std::optional<std::size_t> length) {
    std::string head = raw_request("POST", target, headers);
    head.replace(head.size() - 2, 2,
                 length ? "Content-Length: " + std::to_string(*length) + "\r\n\r\n"
                        : std::string("Transfer-Encoding: chunked\r\n\r\n"));
    return head;
}

// One chunk of a chunked body.
std::string chunk(const std::string& data) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A request of an agent with a body of about 2 KB, announced or in chunks, on the Messages route or
// as Gemini CLI's countTokens (which the gateway answers itself).
struct SmallRequest {
    const char* name;
    const char* target;
    bool chunked;
};

const SmallRequest SMALL[] = {
    {"Messages, announced", "/v1/messages", false},
    {"Messages, in chunks", "/v1/messages", true},
    {"Gemini countTokens, announced", "/v1beta/models/m:countTokens", false},
    {"Gemini countTokens, in chunks", "/v1beta/models/m:countTokens", true},
};

class GatewayLargeBodiesHeld : public test::GatewayFixture {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        test::BodyBudgetWatch::attach(watch, settings.server);
    }
    void SetUp() override {
        test::GatewayFixture::SetUp();
        upstream.reply("POST", "/api/v1/messages", test::UpstreamReply::json(200, R"({"ok":1})"));
    }

    std::string small_request(const SmallRequest& r) const {
        const std::string text(2000, 'a');
        const std::string body =
            std::string_view(r.target).starts_with("/v1beta")
                ? R"({"contents":[{"parts":[{"text":")" + text + R"("}]}]})"
                : R"({"model":"m","messages":[{"role":"user","content":")" + text + R"("}]})";
        return r.chunked ? head_of(r.target, admitted(), std::nullopt) + chunk(body) + chunk("")
                         : raw_request("POST", r.target, admitted(), body);
    }

    // A body at the limit announced on a new connection, its first kilobyte sent and the rest
    // held back.
    std::unique_ptr<RawConnection> large_body_sent_slowly() {
        auto connection = std::make_unique<RawConnection>(port);
        EXPECT_TRUE(
            connection->send(head_of("/v1/messages", admitted(), LIMIT) + std::string(1024, 'a')));
        return connection;
    }

    // `count` such bodies, one after another: the first four take the budget, the others wait
    // for room in the order they came.
    std::vector<std::unique_ptr<RawConnection>> large_bodies_sent_slowly(std::size_t count) {
        std::vector<std::unique_ptr<RawConnection>> large;
        for (std::size_t i = 0; i < count; ++i) {
            large.push_back(large_body_sent_slowly());
            const std::size_t in = std::min(i + 1, HELD);
            EXPECT_TRUE(watch->wait_for(in * LIMIT, i + 1 - in, test::scaled(10s))) << i;
        }
        return large;
    }

    std::shared_ptr<test::BodyBudgetWatch> watch = std::make_shared<test::BodyBudgetWatch>();
};

TEST_F(GatewayLargeBodiesHeld, SmallRequestsAreAnsweredWhileLargeBodiesHoldTheBudget) {
    auto large = large_bodies_sent_slowly(HELD + 2);

    // Small requests on new connections, all at once.
    std::vector<std::unique_ptr<RawConnection>> small;
    for (const auto& r : SMALL) {
        small.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(small.back()->send(small_request(r))) << r.name;
    }
    std::map<std::string, int> outcomes;
    std::map<std::string, int> expected;
    for (std::size_t i = 0; i < small.size(); ++i) {
        auto reply = small[i]->read_reply();
        ++outcomes[std::string(SMALL[i].name) + ": " +
                   (reply.status == 0 ? "no answer (" + reply.error + ")"
                                      : std::to_string(reply.status))];
        ++expected[std::string(SMALL[i].name) + ": 200"];
    }
    EXPECT_EQ(outcomes, expected);

    // All the while the large bodies held the budget, and two more waited for it.
    EXPECT_TRUE(watch->wait_for(HELD * LIMIT, 2, test::scaled(10s)));
}

// A body in chunks says its size only as it goes: past the small ones' size it waits for room among
// the large bodies, and goes on once it has it.
TEST_F(GatewayLargeBodiesHeld, BodyInChunksPastTheSmallSizeWaitsForRoom) {
    auto large = large_bodies_sent_slowly(HELD);
    const std::string piece(128 * 1024, 'c');
    RawConnection chunked(port);
    ASSERT_TRUE(chunked.send(head_of("/v1/messages", admitted(), std::nullopt)));
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(chunked.send(chunk(piece)));
    }
    ASSERT_TRUE(test::wait_until([&] { return watch->waiting() == 1; }, test::scaled(10s)));

    // A large body ends (its client leaves): the one in chunks takes its room and comes in whole.
    large.front().reset();
    ASSERT_TRUE(chunked.send(chunk(piece) + chunk("")));
    EXPECT_EQ(chunked.read_reply().status, 200);
    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), 10 * piece.size());
    EXPECT_EQ(requests[0].body.find_first_not_of('c'), std::string::npos);
    EXPECT_TRUE(watch->wait_for((HELD - 1) * LIMIT, 0, test::scaled(10s)));
}

// ---- the bound on connections, reached by bodies waiting for room ---------------------------

constexpr std::size_t CONNECTION_BOUND = 8;

class GatewayBodiesWaitAtTheBound : public GatewayLargeBodiesHeld {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        GatewayLargeBodiesHeld::adjust(settings);
        settings.server.max_connections = CONNECTION_BOUND;
    }
};

TEST_F(GatewayBodiesWaitAtTheBound, NewcomersAreAnsweredInPlaceOfTheLastBodiesWaiting) {
    // Every connection the bound allows holds a body at the limit or waits for room for one.
    auto large = large_bodies_sent_slowly(CONNECTION_BOUND);
    // Each newcomer takes the place of the body that came last of those still waiting, and its
    // small request is answered; it keeps its connection open.
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (std::size_t i = 0; i < CONNECTION_BOUND - HELD; ++i) {
        const auto& r = SMALL[i % std::size(SMALL)];
        newcomers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(newcomers.back()->send(small_request(r))) << r.name;
        ASSERT_EQ(newcomers.back()->read_reply().status, 200) << r.name;
        EXPECT_TRUE(large[CONNECTION_BOUND - 1 - i]->wait_closed()) << i;
        EXPECT_TRUE(
            watch->wait_for(HELD * LIMIT, CONNECTION_BOUND - HELD - 1 - i, test::scaled(10s)))
            << i;
    }
}

// Which connection makes room for a newcomer when bodies wait for room beside another connection
// that is not being answered.
struct Beside {
    const char* name;
    enum What { nothing, part_of_a_head, an_answered_request } sent; // on the other connection
    bool closed; // the other connection is the one closed for the newcomer
};

void PrintTo(const Beside& c, std::ostream* out) {
    *out << c.name;
}

class GatewayBodiesWaitBeside : public GatewayBodiesWaitAtTheBound,
                                public ::testing::WithParamInterface<Beside> {};

TEST_P(GatewayBodiesWaitBeside, NewcomerTakesThePlaceOfTheRightOne) {
    const Beside& c = GetParam();
    RawConnection other(port);
    if (c.sent == Beside::part_of_a_head) {
        ASSERT_TRUE(other.send("GET /v1/models HTTP/1.1\r\nHost: 127."));
    } else if (c.sent == Beside::an_answered_request) {
        ASSERT_TRUE(other.send(small_request(SMALL[0])));
        ASSERT_EQ(other.read_reply().status, 200);
    }
    auto large = large_bodies_sent_slowly(CONNECTION_BOUND - 1);

    RawConnection newcomer(port);
    ASSERT_TRUE(newcomer.send(small_request(SMALL[0])));
    EXPECT_EQ(newcomer.read_reply().status, 200);
    if (c.closed) {
        EXPECT_TRUE(other.wait_closed());
        EXPECT_EQ(watch->waiting(), CONNECTION_BOUND - 1 - HELD);
    } else {
        // The body that came last makes room; the other connection keeps its place.
        EXPECT_TRUE(large.back()->wait_closed());
        EXPECT_TRUE(watch->wait_for(HELD * LIMIT, CONNECTION_BOUND - 2 - HELD, test::scaled(10s)));
        if (c.sent == Beside::an_answered_request) {
            ASSERT_TRUE(other.send(small_request(SMALL[0])));
            EXPECT_EQ(other.read_reply().status, 200);
        }
    }
}

const Beside BESIDE[] = {
    // A head that never ends must not take the place of a request that has passed the guard.
    {"connection receiving a head", Beside::part_of_a_head, true},
    // It may be a client's, opened ahead or accepted before its request is read, where a body
    // waiting for room is the furthest from its turn.
    {"connection that has sent nothing", Beside::nothing, false},
    // A client's kept-open connection goes last, as everywhere.
    {"kept-open connection that has had its answer", Beside::an_answered_request, false},
};

INSTANTIATE_TEST_SUITE_P(Connections, GatewayBodiesWaitBeside, ::testing::ValuesIn(BESIDE),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace kavrel
