// Grok Build: refusals and the folder override (the shared run and the status probe are in
// agent_table_test.cpp).
#include "agents/grok_build.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"

namespace kavrel::test {
namespace {

struct GrokHome {
    TempHome home;
    GrokHome() { home.set_env("GROK_HOME", std::nullopt); }
    fs::path config() const { return home.home() / ".grok" / "config.toml"; }
};

TEST(GrokBuild, UnusableFilesAreRefusedAndLeftAlone) {
    struct Case {
        std::string content;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"[models\n", "@ is not valid TOML; refusing to overwrite it: "},
        {"models = { default = \"xai\" }\n", "@: models must be a table; refusing to overwrite it"},
        {"models = \"xai\"\n", "@: models must be a table; refusing to overwrite it"},
        {"[[models]]\nname = \"a\"\n", "@: models must be a table; refusing to overwrite it"},
        // The models table is edited in memory first; the file is still left alone.
        {"model = \"grok-4\"\n", "@: model must be a table; refusing to overwrite it"},
        {"model = { xai = { model = \"grok-4\" } }\n",
         "@: model must be a table; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        GrokHome h;
        write_file(h.config(), c.content);
        auto result = configure_grok_build("m", TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        std::string expected = c.error_start;
        replace_all(expected, "@", platform::display_path(h.config()));
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_EQ(read_file(h.config()), c.content);
    }
}

TEST(GrokBuild, FolderOverride) {
    GrokHome h;
    TempDir custom;
    TempDir bin;
    h.home.set_env("PATH", bin.path().string());
    fs::path dir = custom.path() / "grok-home";
    h.home.set_env("GROK_HOME", dir.string());
    EXPECT_EQ(*grok_config_path(), dir / "config.toml");
    EXPECT_FALSE(detect_grok_build().installed);
    ASSERT_TRUE(configure_grok_build("m", TEST_API_KEY));
    EXPECT_TRUE(fs::exists(dir / "config.toml"));
    EXPECT_FALSE(fs::exists(h.config()));

    h.home.set_env("GROK_HOME", "");
    EXPECT_EQ(*grok_config_path(), h.config());
    h.home.set_env("GROK_HOME", "relative/grok");
    EXPECT_EQ(*grok_config_path(), fs::path("relative/grok/config.toml"));
}

} // namespace
} // namespace kavrel::test
