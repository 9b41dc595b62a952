// The gateway's port held by someone else when it starts: another copy of the program and another
// program of the same user are named, another user's program (which the agents would send the
// gateway token to) makes the token be replaced before the gateway ever serves it again, and a
// port still kept by the closing connections of a program that has ended says so.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "proxy/gateway.h"
#include "support/port_holder.h"
#include "support/raw_http.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::raw_exchange;
using test::raw_request;

using GivenTokens = std::vector<std::pair<std::uint16_t, std::string>>;

proxy::GatewaySettings settings_for(std::uint16_t port, GivenTokens& given) {
    proxy::GatewaySettings settings;
    settings.port = port;
    settings.upstream_origin = "http://127.0.0.1:9";
    settings.fetch_catalog = [] { return Result<std::vector<CatalogModel>>(); };
    settings.give_agents_token = [&given](std::uint16_t p, const std::string& token) {
        given.emplace_back(p, token);
    };
    return settings;
}

int models_status(std::uint16_t port, const std::string& token) {
    return raw_exchange(port,
                        raw_request("GET", "/v1/models",
                                    {{"Host", "localhost"}, {"Authorization", "Bearer " + token}}))
        .status;
}

TEST(HeldGatewayPort, ThisUsersHoldersAreNamedAndNothingIsReplaced) {
    struct Case {
        const char* name;
        test::PortHolderOptions options;
        std::string said;
    };
    const Case cases[] = {
        {"another copy of the program", {}, "held by another copy of Kavrelon Desktop"},
        {"another copy, dual-stack",
         {.dual_stack = true},
         "held by another copy of Kavrelon Desktop"},
        {"another program", {.other_program = true}, "unavailable: Address already in use"},
        // A busy machine: the child takes a while to become the other program.
        {"another program, slow to start",
         {.other_program = true, .handover_delay = 300ms},
         "unavailable: Address already in use"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, "qtx_kept"));
        test::ChildListener listener(c.options);
        ASSERT_TRUE(listener.active()) << c.name << ": " << listener.why_not();
        GivenTokens given;
        proxy::GatewayCell cell(settings_for(listener.port(), given));

        auto failed = proxy::ensure_gateway_started(cell);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), "proxy port " + std::to_string(listener.port()) + " is " + c.said)
            << c.name;

        const auto port = listener.port();
        listener.release();
        ASSERT_EQ(proxy::ensure_gateway_started(cell), port) << c.name;
        EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), "qtx_kept") << c.name;
        EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN_EXPOSED), std::nullopt) << c.name;
        EXPECT_TRUE(given.empty()) << c.name;
    }
}

// A program that had the port and served clients has ended, and its clients have not closed their
// ends yet: nobody holds the port, but the closing connections keep it from being bound for about
// a minute (the program did not allow its address to be reused). The start says so instead of the
// bare address-in-use text that names no one.
TEST(HeldGatewayPort, ConnectionsStillClosingAfterTheProgramEnded) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    test::ChildListener listener({.other_program = false, .serve = true});
    ASSERT_TRUE(listener.active()) << listener.why_not();
    const auto port = listener.port();
    test::GreetedClient first(port);
    test::GreetedClient second(port);
    ASSERT_TRUE(first.greeted() && second.greeted());
    listener.release();

    GivenTokens given;
    proxy::GatewayCell cell(settings_for(port, given));
    const std::string said = "proxy port " + std::to_string(port) +
                             " is still closing the connections of a program that held it; try "
                             "again in about a minute";
    auto failed = proxy::ensure_gateway_started(cell);
    ASSERT_FALSE(failed) << "the port was bound";
    EXPECT_EQ(failed.error(), said);
    EXPECT_EQ(proxy::proxy_status(cell).error, said);
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN_EXPOSED), std::nullopt);
}

TEST(HeldGatewayPort, AnotherUsersProgramGetsNoTokenThatLasts) {
    KAVREL_SKIP_UNLESS_OTHER_USER();
    test::TempHome home;
    const std::string held_by_agents = "qtx_the-agents-hold-this-one";
    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, held_by_agents));
    auto listener =
        std::make_unique<test::ChildListener>(test::PortHolderOptions{.uid = test::OTHER_UID});
    ASSERT_TRUE(listener->active()) << listener->why_not();
    const auto port = listener->port();
    GivenTokens given;
    const std::string said = "proxy port " + std::to_string(port) +
                             " is held by another user's program (user nobody, uid 65534)";

    std::optional<std::string> replacement;
    {
        proxy::GatewayCell cell(settings_for(port, given));
        EXPECT_EQ(proxy::serialize_proxy_status(proxy::proxy_status(cell)),
                  R"({"configured":true,"running":false,"error":")" + said + R"("})");
        // The token the agents hold is replaced at once; their files wait until the port is ours.
        replacement = credential_get(CRED_GATEWAY_TOKEN);
        ASSERT_TRUE(replacement);
        EXPECT_NE(*replacement, held_by_agents);
        EXPECT_TRUE(replacement->starts_with("qtx_"));
        EXPECT_EQ(replacement->size(), 47u);
        EXPECT_TRUE(credential_get(CRED_GATEWAY_TOKEN_EXPOSED));
        EXPECT_TRUE(given.empty());

        // Asked again: the replacement never left this user's files, so it stays.
        EXPECT_EQ(proxy::proxy_status(cell).error, said);
        EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), replacement);
    }

    // The next run of the program, with the port free: the agents get the new token before the
    // gateway serves, and the old one is refused.
    listener.reset();
    proxy::GatewayCell cell(settings_for(port, given));
    ASSERT_EQ(proxy::ensure_gateway_started(cell), port);
    EXPECT_EQ(given, (GivenTokens{{port, *replacement}}));
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), replacement);
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN_EXPOSED), std::nullopt);
    EXPECT_EQ(models_status(port, held_by_agents), 401);
    EXPECT_EQ(models_status(port, *replacement), 200);
}

// A program that held the port only while this program was closed, and left before it started,
// is never seen: the token the agents sent it stays good against the gateway (it passes the guard,
// and its requests go to the service with the user's key) until the stored token is replaced.
// Signing out, or signing in again, removes it; the gateway then refuses every request until a
// new token is made, which the next configuration of Claude Desktop or Gemini CLI does (and gives
// them).
TEST(HeldGatewayPort, ATokenTakenWhileTheProgramWasClosedLastsUntilSignOutOrSignIn) {
    const std::string taken = "qtx_sent-to-a-program-that-has-left";
    struct Way {
        const char* name;
        std::function<void()> replace;
    };
    const Way ways[] = {
        {"signing out", [] { ASSERT_TRUE(logout()); }},
        {"signing in again",
         [] { ASSERT_TRUE(store_sign_in(ExchangeResponse{.token = "dev-2", .user = {}})); }},
    };
    for (const auto& way : ways) {
        test::TempHome home;
        ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
        ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, taken));
        GivenTokens given;
        proxy::GatewayCell cell(settings_for(0, given));
        auto port = proxy::ensure_gateway_started(cell);
        ASSERT_TRUE(port) << port.error();
        EXPECT_TRUE(given.empty()) << way.name << ": nothing told of the earlier holder";
        EXPECT_EQ(models_status(*port, taken), 200) << way.name;

        way.replace();
        EXPECT_EQ(models_status(*port, taken), 401) << way.name;
        // What configuring Claude Desktop or Gemini CLI asks for, with the gateway running.
        ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key-2"));
        auto fresh = gateway_token();
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_NE(*fresh, taken) << way.name;
        EXPECT_EQ(models_status(*port, taken), 401) << way.name;
        EXPECT_EQ(models_status(*port, *fresh), 200) << way.name;
    }
}

} // namespace
} // namespace kavrel
