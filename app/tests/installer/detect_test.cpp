// Agent detection: the thirteen records, each rule's fallback, and the configured test.
#include "installer/detect.h"

#include <gtest/gtest.h>

#include "lib/app_info.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// A temporary home with an empty PATH, no agent overrides and no system desktop entries.
struct EmptyMachine {
    test::TempHome home;
    test::TempDir bin;
    EmptyMachine() {
        home.set_env("PATH", bin.path().native());
        home.set_env("XDG_DATA_DIRS", (bin.path() / "share").native());
        home.clear_agent_overrides();
    }
    AgentStatus agent(std::string_view id) const {
        for (auto& status : detect_all_agents()) {
            if (status.id == id) {
                return status;
            }
        }
        ADD_FAILURE() << "no record for " << id;
        return {};
    }
    std::string path_of(const fs::path& relative) const {
        return platform::display_path(home.home() / relative);
    }
};

TEST(DetectAgents, NothingInstalled) {
    EmptyMachine m;
    auto agents = detect_all_agents();
    const std::vector<std::string> order = {
        "claude-code",  "codex",     "grok-build", "opencode",  "openclaw",       "hermes",    "pi",
        "minimax-code", "kimi-code", "oh-my-pi",   "codebuddy", "claude-desktop", "gemini-cli"};
    ASSERT_EQ(agents.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& a = agents[i];
        EXPECT_EQ(a.id, order[i]);
        EXPECT_FALSE(a.installed) << a.id;
        EXPECT_FALSE(a.configured) << a.id;
        EXPECT_TRUE(a.config_path.has_value()) << a.id;
        EXPECT_EQ(a.kind, a.id == "claude-desktop" ? "desktop" : "cli");
        EXPECT_EQ(a.restart_required, a.id != "codebuddy") << a.id;
    }
    EXPECT_EQ(agents[1].name, "Codex");
    EXPECT_EQ(agents[3].name, "OpenCode");
    EXPECT_EQ(agents[4].name, "OpenClaw");
    EXPECT_EQ(agents[6].name, "Pi");
    EXPECT_EQ(agents[10].name, "CodeBuddy");
    EXPECT_EQ(agents[12].name, "Gemini CLI");
    EXPECT_EQ(agents[1].config_path, m.path_of(".codex/config.toml"));
    EXPECT_EQ(agents[3].config_path, m.path_of(".config/opencode/opencode.json"));
    EXPECT_EQ(agents[4].config_path, m.path_of(".openclaw/openclaw.json"));
    EXPECT_EQ(agents[6].config_path, m.path_of(".pi/agent/models.json"));
    EXPECT_EQ(agents[10].config_path, m.path_of(".codebuddy/models.json"));
    EXPECT_EQ(agents[12].config_path, m.path_of(".gemini/.env"));
}

TEST(DetectAgents, InstalledByFolderOrByTheFallback) {
    EmptyMachine m;
    // A folder alone counts, whether or not the configuration file exists.
    fs::create_directories(m.home.home() / ".config" / "opencode");
    fs::create_directories(m.home.home() / ".gemini");
    EXPECT_TRUE(m.agent("opencode").installed);
    EXPECT_FALSE(m.agent("opencode").configured);
    EXPECT_TRUE(m.agent("gemini-cli").installed);

    // Otherwise the tool on PATH.
    for (const char* tool : {"openclaw", "pi", "codebuddy"}) {
        test::write_executable(m.bin.path() / tool);
    }
    EXPECT_TRUE(m.agent("openclaw").installed);
    EXPECT_TRUE(m.agent("pi").installed);
    EXPECT_TRUE(m.agent("codebuddy").installed);

    // Codex: its home folder, else its tool, else its desktop app.
    m.home.set_env("CODEX_HOME", (m.home.home() / "missing-codex").native());
    auto codex = m.agent("codex");
    EXPECT_FALSE(codex.installed);
    EXPECT_EQ(codex.config_path, m.path_of("missing-codex/config.toml"));
    test::write_executable(m.home.local() / "Programs" / "Codex" / "Codex");
    EXPECT_TRUE(m.agent("codex").installed);
    fs::remove_all(m.home.local() / "Programs");
    test::write_executable(m.home.home() / ".npm-global" / "bin" / "codex");
    EXPECT_TRUE(m.agent("codex").installed);

    // A location that fails: no configuration path, the tool decides.
    m.home.set_env("PI_CODING_AGENT_DIR", "relative/pi");
    auto pi = m.agent("pi");
    EXPECT_FALSE(pi.config_path.has_value());
    EXPECT_FALSE(pi.configured);
    EXPECT_TRUE(pi.installed);
    fs::remove(m.bin.path() / "pi");
    EXPECT_FALSE(m.agent("pi").installed);
}

TEST(DetectAgents, ConfiguredWhenTheFileHoldsTheNeedle) {
    EmptyMachine m;
    const std::string host = service_host();
    std::string upper = host;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const fs::path env = m.home.home() / ".gemini" / ".env";
    const fs::path pi = m.home.home() / ".pi" / "agent" / "models.json";
    const fs::path grok = m.home.home() / ".grok" / "config.toml";
    const fs::path codebuddy = m.home.home() / ".codebuddy" / "models.json";
    struct Case {
        fs::path file;
        std::string text;
        const char* id;
        bool configured;
    };
    const std::vector<Case> cases = {
        {env, "# GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n", "gemini-cli", true},
        {env, "GOOGLE_GEMINI_BASE_URL=https://" + host + "\n", "gemini-cli", false},
        {pi, "{\"baseUrl\": \"https://" + host + "/api/v1\"}", "pi", true},
        {pi, "{\"baseUrl\": \"https://" + upper + "/api/v1\"}", "pi", false},
        {pi, "\xFF\xFE" + host, "pi", false},
        {grok, "# " + host + "\n", "grok-build", true},
        {grok, "\xC3" + host, "grok-build", false},
        {codebuddy, host, "codebuddy", true},
    };
    for (const auto& c : cases) {
        test::write_file(c.file, c.text);
        auto status = m.agent(c.id);
        EXPECT_EQ(status.configured, c.configured) << c.id << ": " << c.text;
        EXPECT_TRUE(status.installed) << c.id;
        if (c.id == std::string("codebuddy")) {
            EXPECT_FALSE(status.restart_required);
        }
    }
}

} // namespace
} // namespace kavrel::installer
