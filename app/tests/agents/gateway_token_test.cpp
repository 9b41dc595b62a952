// A new gateway token for the agents that hold the old one: the configured gateway agents are
// configured again with the models their files name, the others are left alone.
#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/claude_desktop.h"
#include "agents/configure.h"
#include "agents/gemini_cli.h"
#include "config/env_file.h"

namespace kavrel::test {
namespace {

struct GatewayAgentsHome {
    TempHome home;
    GatewayAgentsHome() {
        home.set_env("CLAUDE_USER_DATA_DIR", std::nullopt);
        write_executable(home.local() / "AnthropicClaude" / "app-1.2" / "claude");
    }
    fs::path env() const { return home.home() / ".gemini" / ".env"; }
    fs::path entry() const {
        return home.local() / "Claude-3p" / "configLibrary" /
               (std::string(CLAUDE_DESKTOP_ENTRY_ID) + ".json");
    }
};

TEST(GatewayAgentsToken, ConfiguredAgentsGetTheNewTokenAndKeepTheirModels) {
    GatewayAgentsHome h;
    ASSERT_TRUE(configure_claude_desktop({"claude-opus-4", "gpt-5"}, GATEWAY_PORT, "qtx_old"));
    ASSERT_TRUE(configure_gemini_cli("gemini-2.5-pro", GATEWAY_PORT, "qtx_old"));

    auto rewrites = give_gateway_agents_token(GATEWAY_PORT, "qtx_new");
    ASSERT_EQ(rewrites.size(), 2u);
    EXPECT_EQ(rewrites[0].agent_id, "claude-desktop");
    EXPECT_EQ(rewrites[1].agent_id, "gemini-cli");
    for (const auto& rewrite : rewrites) {
        EXPECT_TRUE(rewrite.result) << rewrite.name << ": " << rewrite.result.error();
    }

    Json entry = read_json(h.entry());
    EXPECT_EQ(entry["inferenceGatewayApiKey"], "qtx_new");
    EXPECT_EQ(entry["inferenceModels"],
              Json::parse(R"([{"name":"claude-opus-4"},{"name":"gpt-5"}])"));
    auto variables = read_env_variables(read_file(h.env()));
    EXPECT_EQ(variables["GEMINI_API_KEY"], "qtx_new");
    EXPECT_EQ(variables["GEMINI_MODEL"], "gemini-2.5-pro");
    EXPECT_EQ(variables["GEMINI_CLI_CUSTOM_HEADERS"], "Authorization: Bearer qtx_new");
    EXPECT_EQ(read_file(h.entry()).find("qtx_old"), std::string::npos);
    EXPECT_EQ(read_file(h.env()).find("qtx_old"), std::string::npos);
}

TEST(GatewayAgentsToken, AgentsNotConfiguredAreLeftAlone) {
    GatewayAgentsHome h;
    // Gemini CLI has a .env of its own, not pointed at the gateway.
    write_file(h.env(), "GEMINI_API_KEY=google-key\n");
    EXPECT_TRUE(give_gateway_agents_token(GATEWAY_PORT, "qtx_new").empty());
    EXPECT_EQ(read_file(h.env()), "GEMINI_API_KEY=google-key\n");
    EXPECT_FALSE(fs::exists(h.entry()));
}

TEST(GatewayAgentsToken, AnAgentWhoseFilesNameNoModelIsReported) {
    GatewayAgentsHome h;
    write_file(h.env(), "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\nGEMINI_API_KEY=qtx_old\n");
    auto rewrites = give_gateway_agents_token(GATEWAY_PORT, "qtx_new");
    ASSERT_EQ(rewrites.size(), 1u);
    ASSERT_FALSE(rewrites[0].result);
    EXPECT_EQ(rewrites[0].result.error(), h.env().string() + " names no model");
}

} // namespace
} // namespace kavrel::test
