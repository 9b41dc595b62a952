// The proxy_status command through the command bridge, on the process's own gateway cell (moved
// to a free port so that the test never needs 15721).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "app/commands.h"
#include "auth/credentials.h"
#include "proxy/gateway.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

CommandAnswer call_bridge(const std::string& name) {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandAnswer> answer;
    CommandCall call;
    call.name = name;
    call.respond = CommandResponder(name, [&](CommandAnswer given) {
        std::lock_guard lock(mutex);
        answer = std::move(given);
        changed.notify_all();
    });
    EXPECT_TRUE(dispatch_command(call));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return answer.has_value(); }));
    return answer.value_or(fail("no answer"));
}

TEST(ProxyStatusCommand, AnswersThroughTheBridgeAndStartsTheGateway) {
    if (proxy::gateway_cell().set) {
        GTEST_SKIP() << "an earlier test of this run started the process's gateway; ctest runs "
                        "each test in a process of its own";
    }
    test::TempHome home;
    proxy::GatewaySettings settings;
    settings.port = 0;
    settings.upstream_origin = "http://127.0.0.1:9";
    proxy::configure_gateway_cell(settings);
    EXPECT_FALSE(command_body_pending("proxy_status"));

    EXPECT_EQ(call_bridge("proxy_status"),
              CommandAnswer(R"({"configured":false,"running":false,"error":null})"));
    EXPECT_FALSE(proxy::gateway_cell().set);

    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    EXPECT_EQ(call_bridge("proxy_status"),
              CommandAnswer(R"({"configured":true,"running":true,"error":null})"));
    EXPECT_TRUE(proxy::gateway_cell().set);
    EXPECT_NE(proxy::gateway_cell().port, 0);
    EXPECT_EQ(ensure_gateway_started(), proxy::gateway_cell().port.load());
}

} // namespace
} // namespace kavrel
