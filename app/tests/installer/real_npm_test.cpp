// One real install: install_agent puts Claude Code from the npm registry into a temporary npm
// prefix with the machine's own Node.js, and detection finds it afterwards. It needs the registry,
// so it runs only from scripts/test.d/47-npm-install.sh (KAVREL_NPM_REGISTRY_TEST=1), once per
// test command, and skips when the registry cannot be reached.
#include <gtest/gtest.h>

#include "discovery/cli_finders.h"
#include "discovery/search_path.h"
#include "installer/detect.h"
#include "installer/install.h"
#include "installer/node_probe.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

TEST(RealNpm, InstallsAnAgentThatDetectionThenFinds) {
    if (platform::env_get("KAVREL_NPM_REGISTRY_TEST") != "1") {
        GTEST_SKIP() << "needs KAVREL_NPM_REGISTRY_TEST=1 (scripts/test.d/47-npm-install.sh)";
    }
    test::TempHome home;
    // Everything npm writes stays in the temporary home: the global prefix, its cache.
    const fs::path prefix = home.home() / ".npm-global";
    home.set_env("NPM_CONFIG_PREFIX", prefix.native());
    home.set_env("NPM_CONFIG_CACHE", (home.home() / ".npm-cache").native());
    for (const char* quiet :
         {"NPM_CONFIG_UPDATE_NOTIFIER", "NPM_CONFIG_FUND", "NPM_CONFIG_AUDIT"}) {
        home.set_env(quiet, "false");
    }

    NodeProbe node = probe_node();
    if (!node_usable(node)) {
        GTEST_SKIP() << "skipped: this machine has no Node.js 20+ with npm (found "
                     << node.node_version.value_or("none") << ")";
    }
    auto ping = platform::run_process(
        {.argv = {node.npm_path->string(), "ping", "--fetch-retries=0", "--fetch-timeout=15000"},
         .env_overrides = npm_environment(node),
         .timeout = std::chrono::seconds(30)});
    if (!ping || ping->exit_code != 0) {
        GTEST_SKIP() << "skipped: the npm registry cannot be reached from this machine";
    }

    auto answer = install_agent("claude-code");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "Claude Code has been installed or updated.");

    bool installed = false;
    for (const auto& status : detect_all_agents()) {
        if (status.id == "claude-code") {
            installed = status.installed;
        }
    }
    EXPECT_TRUE(installed);
    auto found = discovery::find_claude_cli();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->native().starts_with(home.home().native())) << found->native();
    auto version = tool_version(*found, npm_environment(node));
    EXPECT_TRUE(version.has_value()) << "the installed tool runs";
}

} // namespace
} // namespace kavrel::installer
