// npm's settings as the machine's own npm answers them: the question is put so that a project's
// .npmrc above the folder the program was started in has no say, and the answer reads as
// ask_npm_settings expects, the script shell and node options among it. Skipped where the machine
// has no npm.
#include "installer/npm_settings.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

TEST(NpmSettings, TheMachinesNpmAnswersFromTheProfileFolderInGlobalMode) {
    const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
    auto npm = platform::find_in_path("npm", system_path);
    auto node = platform::find_in_path("node", system_path);
    if (!npm || !node) {
        GTEST_SKIP() << "skipped: no npm and node in " << system_path;
    }
    test::TempHome home;
    test::TempDir root;
    home.set_env("PATH", system_path);
    for (const char* unset : {"NPM_CONFIG_USERCONFIG", "NPM_CONFIG_GLOBALCONFIG",
                              "NPM_CONFIG_PREFIX", "PREFIX", "DESTDIR"}) {
        home.set_env(unset, std::nullopt);
    }
    // Another account's project above the folder the program was started in.
    const fs::path project = root.path() / "work";
    test::write_file(project / "package.json", "{}\n");
    test::write_file(project / ".npmrc", "globalconfig=" + (root.path() / "hers").string() +
                                             "\nprefix=" + (root.path() / "her-prefix").string() +
                                             "\n");
    fs::create_directories(project / "sub");
    // The shell npm runs scripts with, from a variable, and the options it hands them, from the
    // user's settings file.
    home.set_env("npm_config_script_shell", "/bin/bash");
    test::write_file(home.home() / ".npmrc", "node-options=--require /opt/hook.js\n");
    const fs::path before = fs::current_path();
    fs::current_path(project / "sub");
    auto settings = ask_npm_settings(*npm, {}, std::chrono::seconds(60));
    home.set_env("NPM_CONFIG_USERCONFIG", (root.path() / "named").string());
    auto named = ask_npm_settings(*npm, {}, std::chrono::seconds(60));
    fs::current_path(before);

    ASSERT_TRUE(settings) << settings.error();
    const fs::path prefix = fs::canonical(*node).parent_path().parent_path();
    EXPECT_EQ(settings->prefix, prefix);
    EXPECT_EQ(settings->global_config, prefix / "etc" / "npmrc");
    EXPECT_EQ(settings->user_config, home.home() / ".npmrc");
    EXPECT_EQ(settings->script_shell, "/bin/bash");
    EXPECT_EQ(settings->node_options, "--require /opt/hook.js");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->user_config, root.path() / "named");
    EXPECT_EQ(named->node_options, std::nullopt) << "none set: npm answers null";
}

} // namespace
} // namespace kavrel::installer
