// Kimi Code: numbered model entries, the protocol of the first model, refusals and the folder
// override (the shared run and the status probe are in agent_table_test.cpp).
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

// Every model entry whose key starts with "kavrelon-", numbered or not, is the app's: removed and
// written again. A key that only begins with the letters, or holds them elsewhere, is the user's.
TEST(KimiCode, EveryEntryNamedAsItsOwnGoes) {
    KimiHome h;
    write_file(h.config(), "[models.kavrelon-9]\nmodel = \"old\"\n\n[models.kavrelon-beta]\n"
                           "model = \"beta\"\n\n[models.kavrelonish]\nmodel = \"mine\"\n\n"
                           "[models.my-kavrelon-2]\nmodel = \"also mine\"\n");
    ASSERT_TRUE(configure_kimi_code({"gpt-5"}, TEST_API_KEY));
    const std::string text = read_file(h.config());
    for (const char* gone : {"[models.kavrelon-9]", "[models.kavrelon-beta]", "\"old\"", "beta"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    }
    EXPECT_NE(text.find("[models.kavrelonish]\nmodel = \"mine\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[models.my-kavrelon-2]\nmodel = \"also mine\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[models.kavrelon]"), std::string::npos) << text;
}

TEST(KimiCode, UnusableFilesAreRefusedAndLeftAlone) {
    struct Case {
        std::string content;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"[providers\n", "@ is not valid TOML; refusing to overwrite it: "},
        {"providers = 1\n", "@: providers must be a table; refusing to overwrite it"},
        {"providers = { kavrelon = { type = \"x\" } }\n",
         "@: providers must be a table; refusing to overwrite it"},
        {"models = { a = { model = \"x\" } }\n",
         "@: models must be a table; refusing to overwrite it"},
        {"models = \"all\"\n", "@: models must be a table; refusing to overwrite it"},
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

} // namespace
} // namespace kavrel::test
