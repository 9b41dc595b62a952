// Refused runs across the agents: each refusal names the file (and the key) it is about, and a run
// refused again and again leaves the user's earlier versions in the backups.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/configure.h"
#include "support/no_access_override.h"

namespace kavrel::test {
namespace {

Result<ConfigureResult> configure(const std::string& agent_id) {
    return dispatch_configure(agent_id, {"m"}, TEST_API_KEY, GATEWAY_PORT, TEST_GATEWAY_TOKEN);
}

// A home where every agent reads its files from their default places (Claude Desktop installed).
struct AgentsHome {
    TempHome home;
    AgentsHome() {
        home.clear_agent_overrides();
        write_executable(home.local() / "AnthropicClaude" / "claude");
    }
};

// A setting of the wrong kind, in every agent's files: the refusal names the file, with the key in
// the agent's own words, and the file stays as it was.
TEST(Refusals, ASettingOfTheWrongKindNamesItsFile) {
    struct Case {
        const char* agent;
        const char* file; // under the home
        const char* content;
        const char* refusal;
    };
    const Case cases[] = {
        {"claude-code", ".claude/settings.json", R"({"env": null})",
         "Claude settings env must be an object"},
        {"claude-desktop", ".local/share/Claude-3p/configLibrary/_meta.json", R"({"entries": {}})",
         "Claude configLibrary _meta.json entries must be an array"},
        {"codex", ".codex/config.toml", "model_providers = 3\n", "model_providers must be a table"},
        {"codex", ".codex/config.toml", "profiles = \"none\"\n", "profiles must be a table"},
        {"gemini-cli", ".gemini/settings.json", R"({"security": {"auth": "oauth"}})",
         "Gemini settings.auth must be an object"},
        {"grok-build", ".grok/config.toml", "model = \"grok-4\"\n", "model must be a table"},
        {"kimi-code", ".kimi-code/config.toml", "providers = 1\n", "providers must be a table"},
        {"hermes", ".hermes/config.yaml", "custom_providers: {}\n",
         "custom_providers must be a list"},
        {"hermes", ".hermes/config.yaml", "model: gpt-5\n", "model must be a mapping"},
        {"minimax-code", ".local/share/minimax/config.yaml", "custom_provider: [a]\n",
         "custom_provider must be a mapping"},
        {"opencode", ".config/opencode/opencode.json", R"({"provider": 3})",
         "provider must be an object"},
        {"openclaw", ".openclaw/openclaw.json", R"({"agents": {"defaults": 1}})",
         "OpenClaw agents.defaults must be an object"},
        {"oh-my-pi", ".omp/agent/models.yml", "providers: [a]\n", "providers must be a mapping"},
        // The second file of an agent that reads two is the one named.
        {"oh-my-pi", ".omp/agent/config.yml", "modelRoles: kavrelon/m\n",
         "modelRoles must be a mapping"},
        {"pi", ".pi/agent/models.json", R"({"providers": []})", "providers must be an object"},
        {"codebuddy", ".codebuddy/models.json", R"({"models": {}})", "models must be an array"},
        {"codebuddy", ".codebuddy/settings.json", R"({"env": 1})",
         "CodeBuddy settings env must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent) + ": " + c.refusal);
        AgentsHome h;
        const fs::path file = h.home.home() / c.file;
        write_file(file, c.content);
        auto result = configure(c.agent);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  platform::display_path(file) + ": " + c.refusal + "; refusing to overwrite it");
        EXPECT_EQ(read_file(file), c.content);
    }
}

// A failure that names its file or folder already is told in its own words, not given the name of
// the file the edit worked on before it.
TEST(Refusals, AFailureThatNamesItsFileOrFolderKeepsItsWords) {
    struct Case {
        const char* agent;
        const char* file; // under the home
        const char* content;
        // The failure, "@" standing for the display text of the file or folder.
        const char* failure;
    };
    const Case cases[] = {
        // Claude Desktop's configuration files are edited before its library folder is made.
        {"claude-desktop", ".local/share/Claude-3p/configLibrary", "not a folder",
         "create Claude profile dir failed: @: File exists"},
        // Codex's config.toml is edited before auth.json is read.
        {"codex", ".codex/auth.json", "[]", "@ is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        AgentsHome h;
        const fs::path file = h.home.home() / c.file;
        write_file(file, c.content);
        auto result = configure(c.agent);
        ASSERT_FALSE(result);
        std::string expected = c.failure;
        replace_all(expected, "@", platform::display_path(file));
        EXPECT_EQ(result.error(), expected);
    }
}

// MiniMax Code's lock goes into its data folder: a folder the app may not write in, or not even
// read, is named.
TEST(Refusals, AMiniMaxCodeFolderWithoutAccessIsNamed) {
    for (const mode_t mode : {0500, 0000}) {
        SCOPED_TRACE(mode);
        AgentsHome h;
        const fs::path dir = h.home.local() / "minimax";
        write_file(dir / "config.yaml", "theme: dark\n");
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        Result<ConfigureResult> result = fail("not run");
        {
            NoAccessOverride without;
            if (!without.active()) {
                ::chmod(dir.c_str(), 0700);
                GTEST_SKIP() << "skipped: root's access override cannot be given up here";
            }
            result = configure("minimax-code");
        }
        ::chmod(dir.c_str(), 0700);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "cannot acquire MiniMax Code config lock: " +
                                      platform::display_path(dir / "config.yaml.lock") +
                                      ": Permission denied");
        EXPECT_EQ(read_file(dir / "config.yaml"), "theme: dark\n");
    }
}

// The copies in one file's backup folder, oldest first as its index lists them.
std::vector<std::string> copies_of(const TempHome& home, const std::string& label) {
    std::vector<std::string> copies;
    for (const auto& folder : fs::directory_iterator(home.app_data() / "backups" / label)) {
        const std::string index = read_file(folder.path() / "index.txt");
        std::size_t start = index.find('\n') + 1; // the first line names the file
        for (std::size_t end; (end = index.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const fs::path copy =
                folder.path() / parse_json(index.substr(start, end - start))->get<std::string>();
            if (fs::exists(copy)) {
                copies.push_back(read_file(copy));
            }
        }
    }
    return copies;
}

// Four versions of the user's file, each configured, then a fifth that is refused twelve times:
// the backups hold each version once, the refused one included.
TEST(Refusals, ARunRefusedAgainAndAgainKeepsTheEarlierVersions) {
    AgentsHome h;
    const fs::path file = h.home.home() / ".grok" / "config.toml";
    std::vector<std::string> versions;
    for (int v = 1; v <= 4; ++v) {
        versions.push_back("# version " + std::to_string(v) + "\ntheme = \"dark\"\n");
        write_file(file, versions.back());
        auto done = configure("grok-build");
        ASSERT_TRUE(done) << done.error();
    }
    versions.push_back("# version 5\nmodels = \"xai\"\n");
    write_file(file, versions.back());
    for (int run = 0; run < 12; ++run) {
        ASSERT_FALSE(configure("grok-build"));
    }
    EXPECT_EQ(copies_of(h.home, "grok-build"), versions);
}

} // namespace
} // namespace kavrel::test
