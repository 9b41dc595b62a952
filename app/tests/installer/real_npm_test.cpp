// Real installs from the npm registry: install_agent puts Claude Code into a temporary npm prefix
// with the machine's own Node.js, and detection finds it afterwards; and it installs Pi, whose
// current release needs a newer Node.js than the machine's, with the Node.js LTS release it
// provisions (from the official site, or from a fake site on loopback serving a real release
// archive that scripts/test.d/47-npm-install.sh assembled: KAVREL_NODE_ARCHIVE and
// KAVREL_NODE_RELEASE). They need the registry, so they run only from that script
// (KAVREL_NPM_REGISTRY_TEST=1), once per test command, and skip when the registry cannot be
// reached.
#include <cstdio>

#include <gtest/gtest.h>

#include "discovery/cli_finders.h"
#include "discovery/search_path.h"
#include "installer/detect.h"
#include "installer/fake_node_site.h"
#include "installer/install.h"
#include "installer/launch.h"
#include "installer/node_probe.h"
#include "installer/node_range.h"
#include "lib/utf8.h"
#include "platform/platform.h"
#include "support/fake_service.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// A temporary home for npm: its cache and settings stay there; quiet runs.
void npm_home(test::TempHome& home) {
    home.set_env("NPM_CONFIG_CACHE", (home.home() / ".npm-cache").native());
    for (const char* quiet :
         {"NPM_CONFIG_UPDATE_NOTIFIER", "NPM_CONFIG_FUND", "NPM_CONFIG_AUDIT"}) {
        home.set_env(quiet, "false");
    }
}

// Why the real registry cannot be used here, if it cannot: not asked for, no Node.js 20+ with
// npm, or no answer from the registry.
std::optional<std::string> registry_unavailable(const NodeProbe& node) {
    if (platform::env_get("KAVREL_NPM_REGISTRY_TEST") != "1") {
        return "needs KAVREL_NPM_REGISTRY_TEST=1 (scripts/test.d/47-npm-install.sh)";
    }
    if (!node_usable(node)) {
        return "skipped: this machine has no Node.js 20+ with npm (found " +
               node.node_version.value_or("none") + ")";
    }
    auto ping = platform::run_process(
        {.argv = {node.npm_path->string(), "ping", "--fetch-retries=0", "--fetch-timeout=15000"},
         .env_overrides = node_tools_environment(node),
         .timeout = test::scaled(std::chrono::seconds(30))});
    if (!ping || ping->exit_code != 0) {
        return "skipped: the npm registry cannot be reached from this machine";
    }
    return std::nullopt;
}

TEST(RealNpm, InstallsAnAgentThatDetectionThenFinds) {
    test::TempHome home;
    // Everything npm writes stays in the temporary home: the global prefix, its cache.
    const fs::path prefix = home.home() / ".npm-global";
    home.set_env("NPM_CONFIG_PREFIX", prefix.native());
    npm_home(home);
    NodeProbe node = probe_node();
    if (auto why = registry_unavailable(node)) {
        GTEST_SKIP() << *why;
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
    auto version = tool_version(*found, node_tools_environment(node));
    EXPECT_TRUE(version.has_value()) << "the installed tool runs";
}

TEST(RealNpm, PackageNeedingANewerNodeRunsOnTheProvisionedOne) {
    test::TempHome home;
    npm_home(home);
    NodeProbe machine = probe_node();
    if (auto why = registry_unavailable(machine)) {
        GTEST_SKIP() << *why;
    }
    const AgentInstallSpec& pi = *install_spec_for("pi");
    auto engines =
        platform::run_process({.argv = {machine.npm_path->string(), "view",
                                        std::string(pi.npm_package) + "@latest", "engines.node"},
                               .env_overrides = node_tools_environment(machine),
                               .timeout = test::scaled(std::chrono::seconds(60))});
    ASSERT_TRUE(engines && engines->exit_code == 0);
    std::string range(trim_unicode_space(engines->stdout_data));
    std::fprintf(stderr, "Pi@latest needs Node.js %s; this machine has %s\n", range.c_str(),
                 machine.node_version->c_str());
    if (node_version_satisfies(range, *machine.node_version) != false) {
        GTEST_SKIP() << "skipped: this machine's Node.js " << *machine.node_version
                     << " is new enough for Pi (" << range << ")";
    }

    InstallSettings settings;
    std::optional<test::FakeService> site;
    auto archive = platform::env_get("KAVREL_NODE_ARCHIVE");
    auto release = platform::env_get("KAVREL_NODE_RELEASE");
    if (release == "none") {
        GTEST_SKIP() << "skipped: neither the Node.js site nor a release archive can be had";
    }
    if (archive && release) {
        // The official site cannot be reached: the same release archive from a fake one.
        auto body = platform::read_file(*archive);
        ASSERT_TRUE(body) << body.error();
        auto architecture = node_architecture(platform::machine_architecture().value_or("unknown"));
        ASSERT_TRUE(architecture);
        site.emplace();
        test::serve_node_release(*site, *release, *body, *architecture);
        settings.node.dist_origin = site->origin();
        settings.node.allow_http = true;
    }

    auto answer = install_agent("pi", settings);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "Pi has been installed or updated.");

    // Installed into the user's own npm folder, run by the provisioned Node.js.
    auto tool = find_agent_tool("pi");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->path, home.home() / ".npm-global" / "bin" / "pi");
    NodeProbe node = probe_node();
    EXPECT_EQ(node.node_path, home.home() / ".local" / "node" / "bin" / "node");
    ASSERT_TRUE(node.node_version);
    EXPECT_EQ(node_version_satisfies(range, *node.node_version), true) << *node.node_version;
    if (release) {
        EXPECT_EQ("v" + *node.node_version, *release);
    }
    EXPECT_EQ(runtime_status().node_version, node.node_version);
    auto version = tool_version(tool->path, node_tools_environment(node));
    ASSERT_TRUE(version.has_value()) << "the installed tool starts";
    std::fprintf(stderr, "Pi %s runs on the provisioned Node.js %s\n", version->c_str(),
                 node.node_version->c_str());
}

} // namespace
} // namespace kavrel::installer
