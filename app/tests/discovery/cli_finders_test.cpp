// Finders of the agents' command-line tools: names, fixed places, PATH and the desktop apps'
// copies.
#include "discovery/cli_finders.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::discovery {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> names_of(std::string_view id) {
    auto names = cli_names_for_agent(id);
    return names ? std::vector<std::string_view>(names->begin(), names->end())
                 : std::vector<std::string_view>{"<none>"};
}

TEST(CliNames, PerAgentInLookupOrder) {
    EXPECT_EQ(names_of("minimax-code"), (std::vector<std::string_view>{"mcode", "minimax"}));
    EXPECT_EQ(names_of("oh-my-pi"), (std::vector<std::string_view>{"omp"}));
    EXPECT_EQ(names_of("gemini-cli"), (std::vector<std::string_view>{"gemini"}));
    for (const char* none : {"claude-desktop", "Codex", "codex-desktop", ""}) {
        EXPECT_FALSE(cli_names_for_agent(none)) << none;
    }
}

TEST(CodexCli, FixedPlacesFirstInTheirOrder) {
    test::TempHome home;
    test::TempDir bin;
    home.set_env("PATH", bin.path().native());
    EXPECT_FALSE(find_codex_cli());
    test::write_executable(bin.path() / "codex");
    EXPECT_EQ(find_codex_cli(), bin.path() / "codex");

    // Neither a folder nor a file the user cannot run counts as the tool.
    fs::create_directories(home.home() / ".local" / "bin" / "codex");
    test::write_file(home.home() / ".codex" / "bin" / "codex", "data");
    EXPECT_EQ(find_codex_cli(), bin.path() / "codex");

    test::write_executable(home.roaming() / "npm" / "codex");
    EXPECT_EQ(find_codex_cli(), home.roaming() / "npm" / "codex");
    test::write_executable(home.home() / ".npm" / "bin" / "codex");
    EXPECT_EQ(find_codex_cli(), home.home() / ".npm" / "bin" / "codex");
    test::write_executable(home.home() / ".npm-global" / "bin" / "codex");
    EXPECT_EQ(find_codex_cli(), home.home() / ".npm-global" / "bin" / "codex");
    test::write_executable(home.home() / ".codex" / "bin" / "codex");
    EXPECT_EQ(find_codex_cli(), home.home() / ".codex" / "bin" / "codex");

    // The name given to find_agent_cli does not matter for Codex.
    EXPECT_EQ(find_agent_cli("codex", "something-else"), find_codex_cli());
}

TEST(CodexCli, RefusesTheDesktopAppsCopyOnPath) {
    test::TempHome home;
    test::TempDir root;
    // Last on PATH, after each folder below.
    const fs::path good = root.path() / "zzz-good";
    test::write_executable(good / "codex");
    for (std::string folder : {"Programs/Codex/bin", "programs/OpenAI/CODEX", "opt/Codex/resources",
                               "x/Codex.app/Contents", "usr/lib/codex-desktop"}) {
        const fs::path copy = root.path() / folder;
        test::write_executable(copy / "codex");
        // A refused hit ends the search: the later folder is not tried.
        home.set_env("PATH", copy.native() + ":" + good.native());
        EXPECT_FALSE(find_codex_cli()) << folder;
    }
    home.set_env("PATH", good.native());
    EXPECT_EQ(find_codex_cli(), good / "codex");
}

TEST(CodexCli, FixedPlacesAreNotTestedAgainstTheMarks) {
    test::TempHome outer;
    const fs::path home = outer.home() / "Programs" / "Codex" / "user";
    outer.set_env("HOME", home.native());
    outer.set_env("PATH", "");
    test::write_executable(home / ".local" / "bin" / "codex");
    EXPECT_EQ(find_codex_cli(), home / ".local" / "bin" / "codex");
}

TEST(ClaudeCli, OwnPlacesAndTheDesktopAppsMarks) {
    test::TempHome home;
    test::TempDir root;
    home.set_env("PATH", root.path().native());
    EXPECT_FALSE(find_claude_cli());
    for (std::string folder : {"AnthropicClaude", "Claude-3P", "Programs/Claude", "opt/Claude"}) {
        const fs::path copy = root.path() / folder;
        test::write_executable(copy / "claude");
        home.set_env("PATH", copy.native());
        EXPECT_FALSE(find_claude_cli()) << folder;
    }
    test::write_executable(root.path() / "claude");
    home.set_env("PATH", root.path().native());
    EXPECT_EQ(find_claude_cli(), root.path() / "claude");
    test::write_executable(home.home() / ".claude" / "local" / "claude");
    EXPECT_EQ(find_claude_cli(), home.home() / ".claude" / "local" / "claude");
    test::write_executable(home.home() / ".local" / "bin" / "claude");
    EXPECT_EQ(find_agent_cli("claude-code", "x"), home.home() / ".local" / "bin" / "claude");
}

TEST(AgentCli, OtherAgentsAreLookedUpOnTheAugmentedPath) {
    test::TempHome home;
    home.set_env("PATH", "/nonexistent");
    EXPECT_FALSE(find_agent_cli("opencode", "opencode"));
    test::write_executable(home.home() / ".opencode" / "bin" / "opencode");
    EXPECT_EQ(find_agent_cli("opencode", "opencode"),
              home.home() / ".opencode" / "bin" / "opencode");
    EXPECT_NE(platform::env_get("PATH")->find(home.home().native() + "/.opencode/bin"),
              std::string::npos);
}

} // namespace
} // namespace kavrel::discovery
