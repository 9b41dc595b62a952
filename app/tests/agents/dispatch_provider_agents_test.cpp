// dispatch_configure reaches the configurators of Pi, OpenClaw, OpenCode, CodeBuddy, Hermes,
// MiniMax Code and Oh My Pi with the whole model list and the API key.
#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/configure.h"

namespace kavrel::test {
namespace {

TEST(DispatchConfigure, ReachesTheProviderFileAgents) {
    struct Case {
        const char* agent_id;
        const char* message;
        fs::path (*written)(const TempHome&); // a file holding the second model afterwards
    };
    const Case cases[] = {
        {"pi", "Restart Pi to use the new provider.",
         [](const TempHome& h) { return h.home() / ".pi" / "agent" / "models.json"; }},
        {"openclaw", "Restart OpenClaw (or its gateway) to use the new provider.",
         [](const TempHome& h) { return h.home() / ".openclaw" / "openclaw.json"; }},
        {"opencode", "Restart OpenCode to use the new gateway.",
         [](const TempHome& h) { return h.home() / ".config" / "opencode" / "opencode.json"; }},
        {"codebuddy",
         "Restart CodeBuddy to apply the Kavrel model and skip CodeBuddy's own login prompt.",
         [](const TempHome& h) { return h.home() / ".codebuddy" / "models.json"; }},
        {"hermes", "Restart Hermes to use the new provider.",
         [](const TempHome& h) { return h.home() / ".hermes" / "config.yaml"; }},
        {"minimax-code", "Restart MiniMax Code to use the new provider.",
         [](const TempHome& h) { return h.local() / "minimax" / "config.yaml"; }},
        {"oh-my-pi", "Restart Oh My Pi to use the new provider.",
         [](const TempHome& h) { return h.home() / ".omp" / "agent" / "models.yml"; }},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto result = dispatch_configure(c.agent_id, {"first-model", "second-model"}, TEST_API_KEY,
                                         15721, "");
        ASSERT_TRUE(result) << c.agent_id << ": " << result.error();
        EXPECT_EQ(result->message, c.message);
        std::string text = read_file(c.written(home));
        EXPECT_NE(text.find("second-model"), std::string::npos) << c.agent_id;
        EXPECT_NE(text.find(TEST_API_KEY), std::string::npos) << c.agent_id;
    }
}

// Every agent id has its configurator: none is answered with "unsupported agent".
TEST(DispatchConfigure, EveryAgentIdIsRegistered) {
    for (const auto& entry : configurators()) {
        EXPECT_NE(entry.run, nullptr) << entry.agent_id;
    }
}

} // namespace
} // namespace kavrel::test
