// Request bodies beside clients that hold theirs back. A body is kept in memory while it is small
// and goes to a spool file of its own (private, without a name) as soon as it is not, so no
// request waits for memory that another holds: an agent's requests, small and large, are answered
// beside any number of bodies sent slowly by clients that hold the gateway token, and a request
// whose head passed the guard always gets a status, whether its body comes too late, cannot be
// kept, or its connection makes room for a newcomer at the bound. The spool folder is judged
// before use, and the work that reads spooled bodies whole is bounded.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/body_spool.h"
#include "proxy/gateway_fixture.h"
#include "support/open_files.h"
#include "support/trickle_flood.h"

namespace kavrel {
namespace {
// Its own names: a unity build compiles this file together with other gateway tests.
namespace request_bodies {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::raw_request;
using test::RawConnection;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr const char* MESSAGES = "/api/v1/messages";
constexpr const char* CHAT = "/api/v1/chat/completions";
const std::string EVICTED =
    R"({"error":{"message":"the gateway is serving too many connections; try again shortly"}})";

// A parameter's name as gtest takes it.
std::string test_name(const char* text) {
    std::string name = text;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// The head of a request whose body is announced (`length`) or comes in chunks (none).
std::string head_of(std::string_view target, const test::UpstreamHeaders& headers,
                    std::optional<std::size_t> length) {
    std::string head = raw_request("POST", target, headers);
    head.replace(head.size() - 2, 2,
                 length ? "Content-Length: " + std::to_string(*length) + "\r\n\r\n"
                        : std::string("Transfer-Encoding: chunked\r\n\r\n"));
    return head;
}

// One chunk of a chunked body.
std::string chunk(std::string_view data) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// A chunk header announcing `size` bytes, for a body that then comes a piece at a time.
std::string chunk_header(std::size_t size) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx\r\n", size);
    return text;
}

// A body to send whole: `size` bytes of a Messages request, announced or in chunks of a MiB.
struct WholeBody {
    const char* name;
    std::size_t size;
    bool chunked;
};

std::string messages_body(std::size_t size, char fill) {
    std::string body = R"({"model":"m","messages":[{"role":"user","content":")";
    const std::string end = R"("}]})";
    body.append(size - body.size() - end.size(), fill);
    return body + end;
}

std::string request_with(const test::UpstreamHeaders& headers, const std::string& body,
                         bool chunked, std::string_view target = "/v1/messages") {
    if (!chunked) {
        return raw_request("POST", target, headers, body);
    }
    std::string out = head_of(target, headers, std::nullopt);
    for (std::size_t at = 0; at < body.size(); at += MiB) {
        out += chunk(std::string_view(body).substr(at, MiB));
    }
    return out + chunk("");
}

// An agent's requests of about 2 KB, announced or in chunks, on the Messages route or as Gemini
// CLI's countTokens (which the gateway answers itself).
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

class GatewayBodies : public test::GatewayFixture {
protected:
    void SetUp() override {
        test::GatewayFixture::SetUp();
        upstream.reply("POST", MESSAGES, test::UpstreamReply::json(200, R"({"ok":1})"));
        upstream.reply("POST", CHAT,
                       test::UpstreamReply::json(
                           200, R"({"choices":[{"index":0,"message":{"content":"ok"}}]})"));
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

    // A client holding the token that sends a head and the start of its body, then holds the rest
    // back: announced as `length`, or in chunks when none (one chunk of `length_in_chunks`).
    std::unique_ptr<RawConnection> held_body(std::optional<std::size_t> length, std::size_t sent,
                                             std::size_t length_in_chunks = 32 * MiB) {
        auto connection = std::make_unique<RawConnection>(port);
        std::string start = head_of("/v1/messages", admitted(), length);
        if (!length) {
            start += chunk_header(length_in_chunks);
        }
        EXPECT_TRUE(connection->send(start + std::string(sent, 'h')));
        return connection;
    }

    // What a reply was, for a tally: the status, or why there was none.
    static std::string outcome(const test::RawReply& reply) {
        return reply.status == 0 ? "no answer (" + reply.error + ")" : std::to_string(reply.status);
    }

    // Spool files the gateway holds open now.
    static std::vector<test::OpenFile> spooled() {
        auto folder = proxy::spool_folder();
        return folder ? test::open_files_in(*folder) : std::vector<test::OpenFile>{};
    }
};

// ---- agents' requests beside bodies held back ----------------------------------------------

// Clients holding the token that each send the start of a body and hold the rest back: an agent's
// small requests, a 5 MiB body and a 2 MiB one in chunks are all answered beside them, the large
// ones reaching the service whole, while every body held back is still being received.
struct HeldBack {
    const char* name;
    int under_a_mib;   // bodies of 1,048,000 bytes, half announced and half in chunks, 1 KiB sent
    int past_a_mib;    // bodies in chunks that send 1.1 MB of their 32 MiB
    int at_the_limit;  // bodies announced at the limit, 1 KiB sent
    std::size_t files; // of these, the bodies in spool files
};

void PrintTo(const HeldBack& c, std::ostream* out) {
    *out << c.name;
}

class GatewayBodiesHeldBack : public GatewayBodies,
                              public ::testing::WithParamInterface<HeldBack> {};

TEST_P(GatewayBodiesHeldBack, AgentRequestsAreAnsweredBesideThem) {
    const HeldBack& c = GetParam();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < c.under_a_mib; ++i) {
        held.push_back(i % 2 == 0 ? held_body(1'048'000, 1 * KiB)
                                  : held_body(std::nullopt, 1 * KiB, 1'048'000));
    }
    for (int i = 0; i < c.past_a_mib; ++i) {
        held.push_back(held_body(std::nullopt, 1'100'000));
    }
    for (int i = 0; i < c.at_the_limit; ++i) {
        held.push_back(held_body(proxy::GATEWAY_BODY_LIMIT, 1 * KiB));
    }
    // The gateway has taken in what they sent: bodies larger than memory are in their files.
    ASSERT_TRUE(test::wait_until([&] { return spooled().size() == c.files; }, test::scaled(20s)));

    std::map<std::string, int> outcomes;
    std::map<std::string, int> expected;
    for (const auto& r : SMALL) {
        RawConnection agent(port);
        ASSERT_TRUE(agent.send(small_request(r))) << r.name;
        ++outcomes[std::string(r.name) + ": " + outcome(agent.read_reply())];
        ++expected[std::string(r.name) + ": 200"];
    }
    const WholeBody large[] = {{"5 MiB announced", 5 * MiB, false},
                               {"2 MiB in chunks", 2 * MiB, true}};
    for (std::size_t i = 0; i < std::size(large); ++i) {
        RawConnection agent(port);
        const auto& b = large[i];
        ASSERT_TRUE(
            agent.send(request_with(admitted(), messages_body(b.size, 'A' + i), b.chunked)));
        ++outcomes[std::string(b.name) + ": " + outcome(agent.read_reply())];
        ++expected[std::string(b.name) + ": 200"];
    }
    EXPECT_EQ(outcomes, expected);

    std::size_t whole = 0;
    for (const auto& request : upstream.requests()) {
        for (std::size_t i = 0; i < std::size(large); ++i) {
            whole += request.body == messages_body(large[i].size, 'A' + i) ? 1 : 0;
        }
    }
    EXPECT_EQ(whole, std::size(large)) << "the large bodies reached the service whole";
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](auto& h) { return h->untouched(); }),
              static_cast<long>(held.size()));
}

const HeldBack HELD_BACK[] = {
    {"two hundred just under a MiB", 200, 0, 0, 100},
    {"sixty in chunks past a MiB", 0, 60, 0, 60},
    {"four at the limit", 0, 0, 4, 4},
    {"all of them", 200, 60, 4, 164},
};

INSTANTIATE_TEST_SUITE_P(SetUps, GatewayBodiesHeldBack, ::testing::ValuesIn(HELD_BACK),
                         [](const auto& info) { return test_name(info.param.name); });

// Bytes sent to `port` on loopback that its server has not read yet: what waits in the sending
// sockets and in the server's own (/proc/net/tcp).
std::size_t unread_by(std::uint16_t port) {
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (table == nullptr) {
        return 0;
    }
    std::size_t unread = 0;
    char line[512];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        unsigned local = 0;
        unsigned remote = 0;
        unsigned long sending = 0;
        unsigned long receiving = 0;
        if (std::sscanf(line, " %*d: %*x:%x %*x:%x %*x %lx:%lx", &local, &remote, &sending,
                        &receiving) == 4) {
            unread += remote == port ? sending : 0;
            unread += local == port ? receiving : 0;
        }
    }
    std::fclose(table);
    return unread;
}

// What the gateway holds in memory for bodies held back grows with their number, not with what
// they send: past 64 KiB, each is in its file. (The gateway runs in the test's own process.)
TEST_F(GatewayBodies, MemoryDoesNotGrowWithWhatHeldBodiesSend) {
    constexpr std::size_t BODIES = 16;
    constexpr std::size_t SENT = 4 * MiB;
    auto resident = [] {
        std::size_t size = 0;
        std::size_t pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        const bool read = statm != nullptr && std::fscanf(statm, "%zu %zu", &size, &pages) == 2;
        if (statm != nullptr) {
            std::fclose(statm);
        }
        return read ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < BODIES; ++i) {
        held.push_back(i % 2 == 0 ? held_body(proxy::GATEWAY_BODY_LIMIT, KiB)
                                  : held_body(std::nullopt, KiB));
    }
    ASSERT_TRUE(test::wait_until([&] { return unread_by(port) == 0; }, test::scaled(10s)));
    const std::size_t before = resident();
    const std::string piece(64 * KiB, 'm');
    for (auto& connection : held) {
        for (std::size_t sent = 0; sent < SENT; sent += piece.size()) {
            ASSERT_TRUE(connection->send(piece));
        }
    }
    // Everything sent has been read.
    ASSERT_TRUE(test::wait_until([&] { return unread_by(port) == 0; }, test::scaled(20s)));
    const std::size_t after = resident();
    ASSERT_GT(before, 0u);
    EXPECT_LT(after - std::min(after, before), BODIES * SENT / 4)
        << "resident " << before << " before, " << after << " after";
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](auto& h) { return h->untouched(); }),
              static_cast<long>(BODIES));
}

// ---- the bound on connections --------------------------------------------------------------

constexpr std::size_t BOUND = 8;

class GatewayBodiesAtTheBound : public GatewayBodies {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.max_connections = BOUND;
    }
};

// What fills the bound beside four clients holding bodies at the limit back, and the body an agent
// then sends.
struct FullBound {
    const char* name;
    bool trickling_heads; // else connections that send nothing
    WholeBody body;
};

void PrintTo(const FullBound& c, std::ostream* out) {
    *out << c.name;
}

class GatewayAgentBodyAtAFullBound : public GatewayBodiesAtTheBound,
                                     public ::testing::WithParamInterface<FullBound> {};

// An agent's body arrives when the bound is full, and another newcomer arrives while the body is
// still coming in: the agent's request is answered, whatever comes after it.
TEST_P(GatewayAgentBodyAtAFullBound, IsAnsweredWhateverArrivesAfterIt) {
    const FullBound& c = GetParam();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(held_body(proxy::GATEWAY_BODY_LIMIT, 1 * KiB));
    }
    auto filler = [&] {
        auto connection = std::make_unique<RawConnection>(port);
        if (c.trickling_heads) {
            EXPECT_TRUE(connection->send("GET /v1/models HTTP/1.1\r\nHost: 127."));
        }
        return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> fillers;
    for (std::size_t i = held.size(); i < BOUND; ++i) {
        fillers.push_back(filler());
    }

    const std::string body = messages_body(c.body.size, 'b');
    const std::string request = request_with(admitted(), body, c.body.chunked);
    const std::size_t half = request.size() / 2;
    RawConnection agent(port);
    ASSERT_TRUE(agent.send(std::string_view(request).substr(0, half)));
    fillers.push_back(filler());
    ASSERT_TRUE(agent.send(std::string_view(request).substr(half)));
    auto reply = agent.read_reply();
    EXPECT_EQ(reply.status, 200) << reply.error;
    auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body == body) << "the body reached the service whole";
}

const FullBound FULL_BOUNDS[] = {
    {"5 MiB beside connections sending nothing", false, {"", 5 * MiB, false}},
    {"2 MiB in chunks beside connections sending nothing", false, {"", 2 * MiB, true}},
    {"5 MiB beside heads trickling in", true, {"", 5 * MiB, false}},
    {"2 MiB in chunks beside heads trickling in", true, {"", 2 * MiB, true}},
};

INSTANTIATE_TEST_SUITE_P(Bodies, GatewayAgentBodyAtAFullBound, ::testing::ValuesIn(FULL_BOUNDS),
                         [](const auto& info) { return test_name(info.param.name); });

// Every connection the bound allows holds a body back: a newcomer takes the place of the one whose
// body comes slowest, which is answered 503 before its connection closes, and the next newcomer
// the place of the next slowest.
TEST_F(GatewayBodiesAtTheBound, BodiesHeldBackMakeRoomSlowestFirstWithAnAnswer) {
    // Neither the first nor the last to begin is the slowest.
    constexpr std::size_t SLOWEST = 3;
    constexpr std::size_t NEXT = 5;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < BOUND; ++i) {
        held.push_back(held_body(MiB, i == SLOWEST ? 0 : i == NEXT ? 2 * KiB : 256 * KiB));
    }
    // Each newcomer keeps its connection open, so that the next one too finds the bound full.
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (std::size_t made_room : {SLOWEST, NEXT}) {
        newcomers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(newcomers.back()->send(small_request(SMALL[newcomers.size()])));
        EXPECT_EQ(newcomers.back()->read_reply().status, 200) << made_room;
        auto answer = held[made_room]->read_reply();
        EXPECT_EQ(answer.status, 503) << made_room;
        EXPECT_EQ(answer.body, EVICTED);
        EXPECT_TRUE(held[made_room]->wait_closed());
        for (std::size_t i = 0; i < BOUND; ++i) {
            if (i != SLOWEST && (made_room == SLOWEST || i != NEXT)) {
                EXPECT_TRUE(held[i]->untouched()) << made_room << ": " << i;
            }
        }
    }
}

// A body that has only just begun is never taken for one held back, however little of it has
// come: the newcomer takes the place of a body that has been coming in slowly for a while.
TEST_F(GatewayBodiesAtTheBound, ABodyThatHasJustBegunKeepsItsPlace) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < BOUND; ++i) {
        held.push_back(held_body(MiB, 1 * KiB));
    }
    {
        RawConnection newcomer(port);
        ASSERT_TRUE(newcomer.send(small_request(SMALL[0])));
        ASSERT_EQ(newcomer.read_reply().status, 200);
    }
    // In the place freed, an agent sends a head and nothing of its body yet; another newcomer
    // comes meanwhile.
    const std::string body = messages_body(MiB, 'j');
    const std::string request = raw_request("POST", "/v1/messages", admitted(), body);
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    RawConnection agent(port);
    ASSERT_TRUE(agent.send(std::string_view(request).substr(0, head_end)));
    RawConnection newcomer(port);
    ASSERT_TRUE(newcomer.send(small_request(SMALL[1])));
    EXPECT_EQ(newcomer.read_reply().status, 200);
    ASSERT_TRUE(agent.send(std::string_view(request).substr(head_end)));
    EXPECT_EQ(agent.read_reply().status, 200);
}

// More bodies held back than the bound serves, each reopened as soon as it is closed, so that
// they keep making room for each other: an agent's connection that has sent nothing yet (a busy
// machine holds its client back a moment between connecting and sending) keeps its place beside
// them, and its request is answered.
class GatewayBodiesPastTheBound : public GatewayBodiesAtTheBound {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        GatewayBodiesAtTheBound::adjust(settings);
        settings.server.fresh_connection = test::scaled(2s);
    }
};

TEST_F(GatewayBodiesPastTheBound, AnAgentSlowToSendIsAnswered) {
    test::TrickleFlood held(port, static_cast<int>(BOUND + 4), 1s, false,
                            head_of("/v1/messages", admitted(), MiB));
    ASSERT_TRUE(test::wait_until([&] { return held.reopened() > 10; }, test::scaled(10s)));
    std::map<std::string, int> outcomes;
    for (int i = 0; i < 10; ++i) {
        RawConnection agent(port);
        // What a slow client looks like to the server: a connection, and then a while later its
        // request (a delay that is the case itself, not a wait for a condition).
        std::this_thread::sleep_for(test::scaled(200ms));
        const bool sent = agent.send(small_request(SMALL[i % std::size(SMALL)]));
        ++outcomes[sent ? outcome(agent.read_reply()) : "not sent"];
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"200", 10}}));
}

// Which connection makes room for a newcomer when bodies held back fill the bound beside another
// connection that is not being answered.
struct Beside {
    const char* name;
    // On the other connection.
    enum What { nothing, nothing_yet, part_of_a_head, an_answered_request } sent;
    bool closed; // the other connection is the one closed for the newcomer
};

void PrintTo(const Beside& c, std::ostream* out) {
    *out << c.name;
}

class GatewayBodiesHeldBeside : public GatewayBodiesAtTheBound,
                                public ::testing::WithParamInterface<Beside> {
protected:
    static constexpr std::chrono::milliseconds FRESH{1000};
    void adjust(proxy::GatewaySettings& settings) override {
        GatewayBodiesAtTheBound::adjust(settings);
        settings.server.fresh_connection = test::scaled(FRESH);
    }
};

TEST_P(GatewayBodiesHeldBeside, NewcomerTakesThePlaceOfTheRightOne) {
    const Beside& c = GetParam();
    RawConnection other(port);
    if (c.sent == Beside::nothing) {
        // Silent for longer than a connection counts as one whose request is on its way.
        ASSERT_TRUE(outlast_fresh(FRESH));
    } else if (c.sent == Beside::part_of_a_head) {
        ASSERT_TRUE(other.send("GET /v1/models HTTP/1.1\r\nHost: 127."));
    } else if (c.sent == Beside::an_answered_request) {
        ASSERT_TRUE(other.send(small_request(SMALL[0])));
        ASSERT_EQ(other.read_reply().status, 200);
    }
    // Bodies held back, the one in the middle the slowest (nothing of it has come yet).
    constexpr std::size_t SLOWEST = 3;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 1; i < BOUND; ++i) {
        held.push_back(held_body(MiB, i - 1 == SLOWEST ? 0 : 256 * KiB));
    }

    RawConnection newcomer(port);
    ASSERT_TRUE(newcomer.send(small_request(SMALL[0])));
    EXPECT_EQ(newcomer.read_reply().status, 200);
    if (c.closed) {
        EXPECT_TRUE(other.wait_closed());
        for (const auto& body : held) {
            EXPECT_TRUE(body->untouched());
        }
        return;
    }
    // The body that comes slowest makes room, with its answer; the other connection keeps its
    // place and is answered again.
    EXPECT_EQ(held[SLOWEST]->read_reply().body, EVICTED);
    ASSERT_TRUE(other.send(small_request(SMALL[0])));
    EXPECT_EQ(other.read_reply().status, 200);
}

const Beside BESIDE[] = {
    // A head that never ends must not take the place of a request that has passed the guard.
    {"connection receiving a head", Beside::part_of_a_head, true},
    // It may be a client's, opened ahead, but it may as well be a flood's without the token.
    {"connection that has sent nothing", Beside::nothing, true},
    // Bodies held back go before a connection accepted a moment ago: it may be a client's whose
    // request is still on its way.
    {"connection that has sent nothing yet", Beside::nothing_yet, false},
    // A client's kept-open connection goes last, as everywhere.
    {"kept-open connection that has had its answer", Beside::an_answered_request, false},
};

INSTANTIATE_TEST_SUITE_P(Connections, GatewayBodiesHeldBeside, ::testing::ValuesIn(BESIDE),
                         [](const auto& info) { return test_name(info.param.name); });

// ---- a status for every request that passed the guard --------------------------------------

class GatewayLateBodies : public GatewayBodies {
protected:
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.idle_timeout = test::scaled(1s);
        // What the client still sends after the answer is not waited for long.
        settings.server.linger_quiet = test::scaled(300ms);
    }
};

// A body not in within the idle limit of its head is answered 408, in memory or spooled,
// announced or in chunks.
TEST_F(GatewayLateBodies, AreAnswered408) {
    const std::string late = R"({"error":{"message":"the request body did not arrive in time"}})";
    struct Case {
        const char* name;
        std::optional<std::size_t> length;
        std::size_t sent;
    };
    const Case cases[] = {
        {"small, announced", 2 * KiB, 100},
        {"small, in chunks", std::nullopt, 100},
        {"spooled, announced", MiB, 200 * KiB},
        {"spooled, in chunks", std::nullopt, 200 * KiB},
    };
    for (const auto& c : cases) {
        auto connection = held_body(c.length, c.sent, MiB);
        auto reply = connection->read_reply();
        EXPECT_EQ(reply.status, 408) << c.name << ": " << reply.error;
        EXPECT_EQ(reply.body, late) << c.name;
        EXPECT_TRUE(connection->wait_closed()) << c.name;
    }
    EXPECT_TRUE(upstream.requests().empty());
}

// ---- the spool --------------------------------------------------------------------------

// Where a body past memory goes while it comes in: a file of its own, private and without a name,
// in a folder only the user can enter, in the session's runtime folder when that will do, else in
// the cache folder; nothing of it is left once its request is over.
struct SpoolPlace {
    const char* name;
    enum Runtime { none, private_folder, open_to_others, link_elsewhere } runtime;
    bool in_runtime; // else in the cache folder
};

void PrintTo(const SpoolPlace& c, std::ostream* out) {
    *out << c.name;
}

class GatewaySpool : public GatewayBodies, public ::testing::WithParamInterface<SpoolPlace> {};

TEST_P(GatewaySpool, KeepsABodyPrivateWhileItComesIn) {
    const SpoolPlace& c = GetParam();
    const fs::path runtime = home.home() / "run";
    if (c.runtime != SpoolPlace::none) {
        fs::create_directories(runtime);
        fs::permissions(runtime, c.runtime == SpoolPlace::open_to_others ? fs::perms::all
                                                                         : fs::perms::owner_all);
        home.set_env("XDG_RUNTIME_DIR", runtime.string());
    }
    if (c.runtime == SpoolPlace::link_elsewhere) {
        // Someone made the spool folder's name lead to a folder open to others.
        const fs::path elsewhere = home.home() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::all);
        fs::create_directory_symlink(elsewhere, runtime / proxy::SPOOL_DIR_NAME);
    }
    const fs::path folder =
        (c.in_runtime ? runtime : home.home() / ".cache") / proxy::SPOOL_DIR_NAME;

    // Announced, it takes its file at once; in chunks, once it outgrows memory.
    for (bool chunked : {false, true}) {
        const std::string body = messages_body(MiB, chunked ? 'c' : 's');
        const std::string request = request_with(admitted(), body, chunked);
        RawConnection agent(port);
        ASSERT_TRUE(agent.send(std::string_view(request).substr(0, request.size() / 2)));
        ASSERT_TRUE(test::wait_until(
            [&] {
                auto open = test::open_files_in(folder);
                return open.size() == 1 && open[0].size >= request.size() / 2 - 1024;
            },
            test::scaled(10s)))
            << "no spool file in " << folder << " " << chunked;
        auto open = test::open_files_in(folder);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].mode, 0600u) << chunked;
        EXPECT_FALSE(open[0].named) << chunked;
        EXPECT_TRUE(fs::is_empty(folder)) << "a spool file has no name";
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        EXPECT_FALSE(fs::is_symlink(folder));

        ASSERT_TRUE(agent.send(std::string_view(request).substr(request.size() / 2)));
        EXPECT_EQ(agent.read_reply().status, 200) << chunked;
        auto requests = upstream.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(requests.back().body == body) << "the body reached the service whole";
        EXPECT_TRUE(test::wait_until([&] { return test::open_files_in(folder).empty(); },
                                     test::scaled(10s)));
    }
}

const SpoolPlace SPOOL_PLACES[] = {
    {"runtime folder", SpoolPlace::private_folder, true},
    {"no runtime folder", SpoolPlace::none, false},
    {"runtime folder open to others", SpoolPlace::open_to_others, false},
    {"spool folder a link to a folder open to others", SpoolPlace::link_elsewhere, false},
};

INSTANTIATE_TEST_SUITE_P(Places, GatewaySpool, ::testing::ValuesIn(SPOOL_PLACES),
                         [](const auto& info) { return test_name(info.param.name); });

// A body that cannot be kept is answered 507 with the reason, and the gateway serves on: no folder
// will do, or the file cannot grow (a full disk; here the process's limit on file sizes).
TEST_F(GatewayBodies, BodiesThatCannotBeKeptAreAnswered507) {
    const std::string stored = "the gateway could not store the request body: ";
    {
        // The cache folder, the only one there is, is open to others.
        fs::create_directories(home.home() / ".cache");
        fs::permissions(home.home() / ".cache", fs::perms::all);
        RawConnection agent(port);
        ASSERT_TRUE(agent.send(request_with(admitted(), messages_body(MiB, 'x'), false)));
        auto reply = agent.read_reply();
        EXPECT_EQ(reply.status, 507);
        EXPECT_TRUE(
            reply.body.starts_with(R"({"error":{"message":")" + stored + "refusing to write "))
            << reply.body;
        fs::permissions(home.home() / ".cache", fs::perms::owner_all);
    }
    {
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = MiB;
        ::setrlimit(RLIMIT_FSIZE, &small);
        for (bool chunked : {false, true}) {
            RawConnection agent(port);
            ASSERT_TRUE(agent.send(request_with(admitted(), messages_body(2 * MiB, 'x'), chunked)));
            auto reply = agent.read_reply();
            EXPECT_EQ(reply.status, 507) << chunked;
            EXPECT_EQ(reply.body, R"({"error":{"message":")" + stored + "File too large\"}}")
                << chunked;
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal_before);
    }
    EXPECT_TRUE(upstream.requests().empty());
    RawConnection agent(port);
    ASSERT_TRUE(agent.send(small_request(SMALL[0])));
    EXPECT_EQ(agent.read_reply().status, 200);
}

// ---- work on bodies read whole ----------------------------------------------------------

// Gemini bodies in their spool files are read whole to be counted or translated: no more than the
// server's number of them at once; the next waits for one to end, first come first served, and
// all are answered. Each piece of work here waits for the test to let it go.
class GatewayWholeBodies : public GatewayBodies {
protected:
    virtual std::size_t at_once() const { return 2; }
    void adjust(proxy::GatewaySettings& settings) override {
        settings.server.whole_bodies = at_once();
        settings.server.off_loop_probe = [this] {
            std::unique_lock lock(mutex);
            ++running;
            peak = std::max(peak, running);
            changed.notify_all();
            changed.wait(lock, [&] { return let_go > 0; });
            --let_go;
            --running;
        };
    }
    void TearDown() override { release(1000); }
    void release(int count) {
        std::lock_guard lock(mutex);
        let_go += count;
        changed.notify_all();
    }
    bool wait_running(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test::scaled(10s), [&] { return running == count; });
    }

    static std::string gemini_body(char fill) {
        return R"({"contents":[{"parts":[{"text":")" + std::string(300 * KiB, fill) + R"("}]}]})";
    }

    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    int let_go = 0;
};

TEST_F(GatewayWholeBodies, AtMostTheirNumberAreReadAtOnce) {
    const std::string body = gemini_body('w');
    const char* methods[] = {"countTokens", "generateContent", "countTokens", "generateContent"};
    std::vector<test::RawReply> replies(std::size(methods));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        callers.emplace_back([&, i] {
            replies[i] =
                call("POST", std::string("/v1beta/models/m:") + methods[i], admitted(), body);
        });
    }
    ASSERT_TRUE(wait_running(2));
    // All the bodies are in (each in its spool file until its work has read it); the others wait
    // for their turn, and other requests are answered meanwhile.
    EXPECT_TRUE(test::wait_until([&] { return spooled().size() == std::size(methods); },
                                 test::scaled(10s)));
    RawConnection agent(port);
    ASSERT_TRUE(agent.send(small_request(SMALL[2])));
    EXPECT_EQ(agent.read_reply().status, 200);
    release(1000);
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(peak, 2);
    for (std::size_t i = 0; i < std::size(methods); ++i) {
        EXPECT_EQ(replies[i].status, 200) << methods[i] << ": " << replies[i].body;
    }
}

class GatewayWholeBodiesOneAtATime : public GatewayWholeBodies {
protected:
    std::size_t at_once() const override { return 1; }
};

// Bodies waiting for their turn are worked on in the order they came in.
TEST_F(GatewayWholeBodiesOneAtATime, InTheOrderTheyCameIn) {
    constexpr std::size_t COUNT = 4;
    std::vector<std::unique_ptr<RawConnection>> callers;
    for (std::size_t i = 0; i < COUNT; ++i) {
        callers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(callers.back()->send(
            raw_request("POST", "/v1beta/models/m:countTokens", admitted(), gemini_body('a' + i))));
        // In before the next one comes.
        ASSERT_TRUE(test::wait_until([&] { return spooled().size() == i + 1; }, test::scaled(10s)));
    }
    ASSERT_TRUE(wait_running(1));
    std::vector<std::size_t> order;
    for (std::size_t turn = 0; turn < COUNT; ++turn) {
        release(1);
        // One piece of work ends: whose request is answered now.
        std::optional<std::size_t> answered;
        ASSERT_TRUE(test::wait_until(
            [&] {
                for (std::size_t i = 0; i < COUNT; ++i) {
                    if (std::find(order.begin(), order.end(), i) == order.end() &&
                        !callers[i]->untouched()) {
                        answered = i;
                        return true;
                    }
                }
                return false;
            },
            test::scaled(10s)))
            << turn;
        EXPECT_EQ(callers[*answered]->read_reply().status, 200);
        order.push_back(*answered);
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

} // namespace request_bodies
} // namespace
} // namespace kavrel
