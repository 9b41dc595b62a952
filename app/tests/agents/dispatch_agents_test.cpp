// configure_agent's dispatch reaches the configurators of Claude Code, Claude Desktop, Codex,
// Gemini CLI, Grok Build and Kimi Code with the arguments each one takes.
#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/claude_desktop.h"
#include "agents/configure.h"

namespace kavrel::test {
namespace {

TEST(DispatchConfigure, ReachesEachAgentWithItsArguments) {
    struct Case {
        std::string agent_id;
        std::string message_start;
        fs::path written; // relative to home
        std::string expected_text;
    };
    const std::vector<Case> cases = {
        {"claude-code", "Restart Claude Code", ".claude/settings.json", "\"second\""},
        {"claude-desktop", "Kavrel Desktop must stay running while Claude Desktop",
         ".local/share/Claude-3p/configLibrary/" + std::string(CLAUDE_DESKTOP_ENTRY_ID) + ".json",
         TEST_GATEWAY_TOKEN},
        {"codex", "Restart Codex", ".codex/kavrelon-2.config.toml", "model = \"second\""},
        {"gemini-cli", "Kavrel Desktop must stay running while Gemini CLI", ".gemini/.env",
         "GEMINI_API_KEY=" + std::string(TEST_GATEWAY_TOKEN)},
        {"grok-build", "Restart Grok Build", ".grok/config.toml", "model = \"first\""},
        {"kimi-code", "Restart Kimi Code", ".kimi-code/config.toml", "[models.kavrelon-2]"},
    };
    for (const auto& c : cases) {
        TempHome home;
        for (const char* name : {"CLAUDE_CONFIG_DIR", "CLAUDE_USER_DATA_DIR", "CODEX_HOME",
                                 "GROK_HOME", "KIMI_CODE_HOME"}) {
            home.set_env(name, std::nullopt);
        }
        write_executable(home.local() / "AnthropicClaude" / "claude");
        auto result = dispatch_configure(c.agent_id, {"first", "second"}, TEST_API_KEY,
                                         GATEWAY_PORT, TEST_GATEWAY_TOKEN);
        ASSERT_TRUE(result) << c.agent_id << ": " << result.error();
        EXPECT_TRUE(result->message.starts_with(c.message_start)) << result->message;
        std::string text = read_file(home.home() / c.written);
        EXPECT_NE(text.find(c.expected_text), std::string::npos) << c.agent_id << "\n" << text;
    }
}

// The agents that take only the first model never see the others.
TEST(DispatchConfigure, FirstModelAgentsWriteOnlyTheFirst) {
    for (const std::string agent_id : {"grok-build", "gemini-cli"}) {
        TempHome home;
        home.set_env("GROK_HOME", std::nullopt);
        ASSERT_TRUE(dispatch_configure(agent_id, {"first", "second", "third"}, TEST_API_KEY,
                                       GATEWAY_PORT, TEST_GATEWAY_TOKEN));
        fs::path file = agent_id == "grok-build" ? home.home() / ".grok" / "config.toml"
                                                 : home.home() / ".gemini" / ".env";
        std::string text = read_file(file);
        EXPECT_NE(text.find("first"), std::string::npos) << text;
        EXPECT_EQ(text.find("second"), std::string::npos) << text;
        EXPECT_EQ(text.find("third"), std::string::npos) << text;
    }
}

} // namespace
} // namespace kavrel::test
