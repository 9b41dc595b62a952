// Kimi Code: provider entry, numbered model entries, default model, refusals, the folder
// override and the status probe.
#include "agents/kimi_code.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"

namespace kavrel::test {
namespace {

struct KimiHome {
    TempHome home;
    KimiHome() { home.set_env("KIMI_CODE_HOME", std::nullopt); }
    fs::path config() const { return home.home() / ".kimi-code" / "config.toml"; }
};

TEST(KimiCode, EmptyHomeGetsCompleteFileAndSecondRunChangesNothing) {
    KimiHome h;
    const std::vector<std::string> models = {"kimi-k2", "claude-sonnet-4"};
    auto result = configure_kimi_code(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "Restart Kimi Code to use the new provider.");
    EXPECT_FALSE(result->backup_path.has_value());
    EXPECT_TRUE(result->restart_required);
    expect_golden(h.config(), "kimi/empty/config.toml");

    ASSERT_TRUE(configure_kimi_code(models, TEST_API_KEY));
    expect_golden(h.config(), "kimi/empty/config.toml");
    EXPECT_EQ(backup_count(h.home, "kimi-code"), 1u);
}

TEST(KimiCode, RichFileKeepsEverythingElse) {
    KimiHome h;
    place_golden("kimi/rich/config.before.toml", h.config());
    const std::vector<std::string> models = {"claude-opus-4", "gpt-5"};
    auto result = configure_kimi_code(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path), golden("kimi/rich/config.before.toml"));
    expect_golden(h.config(), "kimi/rich/config.after.toml");

    ASSERT_TRUE(configure_kimi_code(models, TEST_API_KEY));
    expect_golden(h.config(), "kimi/rich/config.after.toml");
}

TEST(KimiCode, FirstModelChoosesTheProtocolAndFewerModelsDropEntries) {
    KimiHome h;
    ASSERT_TRUE(configure_kimi_code({"claude-haiku-4", "gpt-5", "glm-4.6"}, TEST_API_KEY));
    std::string text = read_file(h.config());
    EXPECT_NE(text.find("type = \"anthropic\""), std::string::npos) << text;
    for (const char* header : {"[models.kavrelon]", "[models.kavrelon-2]", "[models.kavrelon-3]"}) {
        EXPECT_NE(text.find(header), std::string::npos) << header << "\n" << text;
    }
    EXPECT_EQ(text.find("kavrelon-1"), std::string::npos) << text;
    EXPECT_LT(text.find("[models.kavrelon-2]"), text.find("[models.kavrelon-3]"));

    ASSERT_TRUE(configure_kimi_code({"gpt-5", "claude-haiku-4"}, TEST_API_KEY));
    text = read_file(h.config());
    EXPECT_NE(text.find("type = \"openai\""), std::string::npos) << text;

    ASSERT_TRUE(configure_kimi_code({"Claude-haiku-4"}, TEST_API_KEY));
    text = read_file(h.config());
    EXPECT_NE(text.find("type = \"openai\""), std::string::npos) << text;
    EXPECT_EQ(text.find("kavrelon-2"), std::string::npos) << text;
    EXPECT_EQ(text.find("kavrelon-3"), std::string::npos) << text;
}

TEST(KimiCode, UnusableFilesAreRefusedAndLeftAlone) {
    struct Case {
        std::string content;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"[providers\n", "@ is not valid TOML; refusing to overwrite it: "},
        {"providers = 1\n", "providers must be a table"},
        {"providers = { kavrelon = { type = \"x\" } }\n", "providers must be a table"},
        {"models = { a = { model = \"x\" } }\n", "models must be a table"},
        {"models = \"all\"\n", "models must be a table"},
    };
    for (const auto& c : cases) {
        KimiHome h;
        write_file(h.config(), c.content);
        auto result = configure_kimi_code({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        std::string expected = c.error_start;
        replace_all(expected, "@", platform::display_path(h.config()));
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_EQ(read_file(h.config()), c.content);
        EXPECT_EQ(backup_count(h.home, "kimi-code"), 1u);
    }
}

TEST(KimiCode, FolderOverride) {
    KimiHome h;
    TempDir custom;
    h.home.set_env("KIMI_CODE_HOME", custom.path().string());
    EXPECT_EQ(*kimi_config_path(), custom.path() / "config.toml");
    ASSERT_TRUE(configure_kimi_code({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(custom.path() / "config.toml"));
    EXPECT_FALSE(fs::exists(h.config()));

    h.home.set_env("KIMI_CODE_HOME", "");
    EXPECT_EQ(*kimi_config_path(), h.config());
    h.home.set_env("KIMI_CODE_HOME", "relative/kimi");
    EXPECT_EQ(*kimi_config_path(), fs::path("relative/kimi/config.toml"));
}

TEST(KimiCode, StatusProbe) {
    KimiHome h;
    TempDir bin;
    h.home.set_env("PATH", bin.path().string());
    AgentStatus status = detect_kimi_code();
    EXPECT_EQ(status.id, "kimi-code");
    EXPECT_EQ(status.name, "Kimi Code");
    EXPECT_EQ(status.kind, "cli");
    EXPECT_TRUE(status.restart_required);
    EXPECT_FALSE(status.installed);
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(status.config_path, platform::display_path(h.config()));

    make_executable(bin.path() / "kimi");
    EXPECT_TRUE(detect_kimi_code().installed);
    fs::remove(bin.path() / "kimi");

    write_file(h.config(), "# served by https://" + service_host() + "/\n");
    status = detect_kimi_code();
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.configured);
}

} // namespace
} // namespace kavrel::test
