// Codex: config.toml provider and profiles, auth.json sign-in switch, refusals, the Codex home
// override and the undo of auth.json when config.toml cannot be written.
#include "agents/codex.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

struct CodexHome {
    TempHome home;
    CodexHome() { home.set_env("CODEX_HOME", std::nullopt); }
    fs::path dir() const { return home.home() / ".codex"; }
    fs::path config() const { return dir() / "config.toml"; }
    fs::path auth() const { return dir() / "auth.json"; }
};

TEST(Codex, EmptyHomeGetsCompleteFilesAndSecondRunChangesNothing) {
    CodexHome h;
    const std::vector<std::string> models = {"gpt-5-codex", "claude-sonnet-4", "glm-4.6"};
    auto result = configure_codex(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "Restart Codex to use the new gateway.");
    EXPECT_FALSE(result->backup_path.has_value());
    EXPECT_TRUE(result->restart_required);
    expect_golden(h.config(), "codex/empty/config.toml");
    expect_golden(h.auth(), "codex/empty/auth.json");

    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    expect_golden(h.config(), "codex/empty/config.toml");
    expect_golden(h.auth(), "codex/empty/auth.json");
    EXPECT_EQ(backup_count(h.home, "codex"), 2u);
}

TEST(Codex, RichFilesKeepEverythingElse) {
    CodexHome h;
    place_golden("codex/rich/config.before.toml", h.config());
    place_golden("codex/rich/auth.before.json", h.auth());
    // Two models where five numbered profiles were: the last three go.
    const std::vector<std::string> models = {"gpt-5-codex", "o4-mini"};
    auto result = configure_codex(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path), golden("codex/rich/config.before.toml"));
    expect_golden(h.config(), "codex/rich/config.after.toml");
    expect_golden(h.auth(), "codex/rich/auth.after.json");

    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    expect_golden(h.config(), "codex/rich/config.after.toml");
    expect_golden(h.auth(), "codex/rich/auth.after.json");
}

TEST(Codex, FewerModelsRemoveTheirProfiles) {
    CodexHome h;
    ASSERT_TRUE(configure_codex({"a", "b", "c"}, TEST_API_KEY));
    ASSERT_TRUE(configure_codex({"z"}, TEST_API_KEY));
    std::string text = read_file(h.config());
    EXPECT_NE(text.find("[profiles.kavrelon-1]"), std::string::npos) << text;
    EXPECT_EQ(text.find("kavrelon-2"), std::string::npos) << text;
    EXPECT_EQ(text.find("kavrelon-3"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"a\""), std::string::npos) << text;
}

TEST(Codex, UnusableFilesAreRefusedAndNothingIsWritten) {
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> auth;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"model = ", std::nullopt, "@config is not valid TOML; refusing to overwrite it: "},
        {"model_providers = { a = 1 }", std::nullopt, "model_providers must be a table"},
        {"model_providers = 3", std::nullopt, "model_providers must be a table"},
        {"profiles = \"none\"", std::nullopt, "profiles must be a table"},
        {"[[profiles]]\nmodel = \"x\"", std::nullopt, "profiles must be a table"},
        {std::nullopt, "[]", "@auth is not a JSON object"},
        {std::nullopt, "{\"tokens\": ", "@auth is not valid JSON; refusing to overwrite it: "},
        {std::nullopt, "\xEF\xBB\xBF{}", "@auth is not valid JSON; refusing to overwrite it: "},
        // The config file is checked first.
        {"x = = 1", "[]", "@config is not valid TOML; refusing to overwrite it: "},
    };
    for (const auto& c : cases) {
        CodexHome h;
        if (c.config) {
            write_file(h.config(), *c.config);
        }
        if (c.auth) {
            write_file(h.auth(), *c.auth);
        }
        auto result = configure_codex({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.error_start;
        std::string expected = c.error_start;
        replace_all(expected, "@config", platform::display_path(h.config()));
        replace_all(expected, "@auth", platform::display_path(h.auth()));
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_EQ(fs::exists(h.config()), c.config.has_value());
        EXPECT_EQ(fs::exists(h.auth()), c.auth.has_value());
        if (c.config) {
            EXPECT_EQ(read_file(h.config()), *c.config);
        }
        if (c.auth) {
            EXPECT_EQ(read_file(h.auth()), *c.auth);
        }
    }
}

TEST(Codex, HomeOverride) {
    CodexHome h;
    TempDir custom;
    fs::path dir = custom.path() / "codex-home";
    h.home.set_env("CODEX_HOME", dir.string());
    EXPECT_EQ(*codex_home_dir(), dir);
    ASSERT_TRUE(configure_codex({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(dir / "config.toml"));
    EXPECT_TRUE(fs::exists(dir / "auth.json"));
    EXPECT_FALSE(fs::exists(h.dir()));

    h.home.set_env("CODEX_HOME", "");
    EXPECT_EQ(*codex_home_dir(), h.dir());
    h.home.set_env("CODEX_HOME", "relative/codex");
    EXPECT_EQ(*codex_home_dir(), fs::path("relative/codex"));
}

TEST(Codex, FailedConfigWritePutsAuthBack) {
    {
        CodexHome h;
        TempDir scratch;
        const std::string old_auth = "{\"OPENAI_API_KEY\":\"sk-old\",\"tokens\":{\"a\":1}}";
        write_file(h.auth(), old_auth);
        make_unwritable(h.config(), scratch);
        auto result = configure_codex({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("resolve symlink ")) << result.error();
        EXPECT_EQ(read_file(h.auth()), old_auth);
    }
    {
        CodexHome h;
        TempDir scratch;
        make_unwritable(h.config(), scratch);
        ASSERT_FALSE(configure_codex({"m"}, TEST_API_KEY));
        EXPECT_FALSE(fs::exists(h.auth()));
    }
}

} // namespace
} // namespace kavrel::test
