// Many agents streaming at once: 64 concurrent streams of 1,000 events each, through the
// Messages relay and through the Gemini stream translation, every event arriving once and in
// order on its own connection.
//
// The gateway serves all 64 on its one I/O thread, so each stream waits for the whole test's work:
// its deadline is the test's, REPLY_LIMIT times the scale (below CTest's 300 s times the scale).
// The Gemini translation of all of them takes that thread about 8 s under the sanitizers; a run
// confined to two cores that other work kept busy (8 runnable processes per core there, while the
// machine's load average, which the scale follows, gave 5) took 380 s beside another heavy test.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/gateway_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

constexpr int STREAMS = 64;
constexpr int EVENTS = 1000;
constexpr std::chrono::milliseconds REPLY_LIMIT = 180s;

// The numbers of the "e<n>;" marks in the order they appear.
std::vector<int> marks(const std::string& body) {
    std::vector<int> found;
    for (std::size_t at = body.find('e'); at != std::string::npos; at = body.find('e', at + 1)) {
        std::size_t end = at + 1;
        while (end < body.size() && body[end] >= '0' && body[end] <= '9') {
            ++end;
        }
        if (end > at + 1 && end < body.size() && body[end] == ';') {
            found.push_back(std::stoi(body.substr(at + 1, end - at - 1)));
        }
    }
    return found;
}

class ConcurrentStreams : public test::GatewayFixture,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(ConcurrentStreams, EveryEventArrivesOnceAndInOrder) {
    test::UpstreamReply stream;
    stream.headers = {{"Content-Type", "text/event-stream"}};
    for (int i = 0; i < EVENTS; ++i) {
        stream.pieces.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"e" +
                                std::to_string(i) + ";\"}}]}\n\n");
    }
    upstream.reply("POST", "/api/v1/messages", stream);
    upstream.reply("POST", "/api/v1/chat/completions", stream);

    std::vector<int> expected(EVENTS);
    for (int i = 0; i < EVENTS; ++i) {
        expected[i] = i;
    }
    std::vector<std::string> failures(STREAMS);
    std::vector<std::thread> agents;
    for (int c = 0; c < STREAMS; ++c) {
        agents.emplace_back([&, c] {
            auto reply = test::raw_exchange(
                port, test::raw_request("POST", GetParam(), admitted(), R"({"contents":[]})"),
                test::scaled(REPLY_LIMIT));
            if (reply.status != 200 || !reply.complete) {
                failures[c] = "status " + std::to_string(reply.status) + ", complete " +
                              std::to_string(reply.complete) + " " + reply.error;
            } else if (marks(reply.body) != expected) {
                failures[c] = "events missing, repeated or out of order";
            }
        });
    }
    for (auto& agent : agents) {
        agent.join();
    }
    for (int c = 0; c < STREAMS; ++c) {
        EXPECT_EQ(failures[c], "") << "stream " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ConcurrentStreams,
                         ::testing::Values("/v1/messages",
                                           "/v1beta/models/m:streamGenerateContent"),
                         [](const auto& info) {
                             return info.index == 0 ? "Messages" : "GeminiStream";
                         });

} // namespace
} // namespace kavrel
