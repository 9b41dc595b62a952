// OpenCode: the folder and the two file names, the provider section current OpenCode reads, the
// model table, the schema member and the refusals.
#include "agents/opencode.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

fs::path config_dir(const TempHome& home) {
    return home.home() / ".config" / "opencode";
}

TEST(OpenCode, EmptyHomeGetsOpencodeJsonOnly) {
    TempHome home;
    EXPECT_EQ(*opencode_config_path(), config_dir(home) / "opencode.json");
    ASSERT_TRUE(configure_opencode({"gpt-5"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(config_dir(home) / "opencode.json"));
    EXPECT_FALSE(fs::exists(config_dir(home) / "opencode.jsonc"));
}

TEST(OpenCode, JsoncFileWinsOverJsonAndKeepsItsName) {
    TempHome home;
    place_golden("opencode/rich_jsonc/opencode.before.jsonc", config_dir(home) / "opencode.jsonc");
    write_file(config_dir(home) / "opencode.json", "{\"theme\": \"other\"}");
    EXPECT_EQ(*opencode_config_path(), config_dir(home) / "opencode.jsonc");
    const std::vector<std::string> models = {"gpt-5", "claude-sonnet-4"};
    auto result = configure_opencode(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_NE(result->backup_path->find("opencode.jsonc"), std::string::npos);
    // Comments and trailing commas are gone, the earlier entry is replaced whole (its "timeout"
    // dropped), ollama and the rest stay.
    expect_golden(config_dir(home) / "opencode.jsonc", "opencode/rich_jsonc/opencode.after.jsonc");
    EXPECT_EQ(read_file(config_dir(home) / "opencode.json"), "{\"theme\": \"other\"}");
    EXPECT_EQ(backup_count(home, "opencode"), 1u);

    ASSERT_TRUE(configure_opencode(models, TEST_API_KEY));
    expect_golden(config_dir(home) / "opencode.jsonc", "opencode/rich_jsonc/opencode.after.jsonc");
}

TEST(OpenCode, FolderFollowsXdgConfigHome) {
    TempHome home;
    TempDir config;
    home.set_env("XDG_CONFIG_HOME", config.path().string());
    EXPECT_EQ(*opencode_config_path(), config.path() / "opencode" / "opencode.json");
    ASSERT_TRUE(configure_opencode({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(config.path() / "opencode" / "opencode.json"));
    EXPECT_FALSE(fs::exists(config_dir(home)));
}

TEST(OpenCode, PluralSectionLosesTheEntryWhichGoesWhereOpenCodeReadsIt) {
    // Current OpenCode ignores "providers": an entry there sends nothing.
    TempHome home;
    place_golden("opencode/rich_plural/opencode.before.json", config_dir(home) / "opencode.json");
    const std::vector<std::string> models = {"glm-4.6", "deepseek-v3"};
    ASSERT_TRUE(configure_opencode(models, TEST_API_KEY));
    // provider.kavrelon replaced in the singular form, provider.lmstudio kept, providers.kavrelon
    // gone and providers.openai kept, no $schema added to an existing file.
    expect_golden(config_dir(home) / "opencode.json", "opencode/rich_plural/opencode.after.json");
    ASSERT_TRUE(configure_opencode(models, TEST_API_KEY));
    expect_golden(config_dir(home) / "opencode.json", "opencode/rich_plural/opencode.after.json");
}

TEST(OpenCode, ProvidersOfAnyTypeNeverTakeTheEntry) {
    TempHome home;
    fs::path path = config_dir(home) / "opencode.json";
    const std::pair<std::string, Json> cases[] = {
        {R"({"providers": ["x"], "$schema": "https://example.test/s.json"})", Json::array({"x"})},
        {R"({"providers": {"kavrelon": {}}, "provider": {"kavrelon": {}}})", Json::object()},
        {R"({"providers": {"kavrelon": {}, "other": {"package": "p"}}})",
         Json{{"other", {{"package", "p"}}}}},
    };
    for (const auto& [before, providers] : cases) {
        write_file(path, before);
        ASSERT_TRUE(configure_opencode({"m"}, TEST_API_KEY)) << before;
        Json doc = read_json(path);
        EXPECT_EQ(doc["providers"], providers) << before;
        EXPECT_EQ(doc["model"], "kavrelon/m");
        EXPECT_EQ(doc["provider"]["kavrelon"]["npm"], "@ai-sdk/openai-compatible");
        EXPECT_EQ(doc["provider"]["kavrelon"]["options"]["baseURL"], service_api_base());
        EXPECT_EQ(doc["provider"]["kavrelon"]["options"]["apiKey"], TEST_API_KEY);
        EXPECT_EQ(doc.contains("$schema"), before.find("$schema") != std::string::npos);
    }
}

TEST(OpenCode, UnusableFilesAreRefusedAndLeftAlone) {
    const std::string bad = "{\"model\": \"x\" /* unterminated";
    struct Case {
        std::string content;
        std::string error; // "@P@" stands for the file's display text
    };
    const Case cases[] = {
        {"", "@P@ is not valid JSON/JSONC; refusing to overwrite it: " + parse_json5("").error()},
        {bad, "@P@ is not valid JSON/JSONC; refusing to overwrite it: " + parse_json5(bad).error()},
        {"[]", "@P@ must contain a JSON object"},
        {R"({"provider": []})", "@P@: provider must be an object; refusing to overwrite it"},
        {R"({"providers": null, "provider": 3})",
         "@P@: provider must be an object; refusing to overwrite it"},
        {R"({"providers": {}, "provider": "text"})",
         "@P@: provider must be an object; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        TempHome home;
        fs::path path = config_dir(home) / "opencode.json";
        write_file(path, c.content);
        std::string expected = c.error;
        replace_all(expected, "@P@", platform::display_path(path));
        auto result = configure_opencode({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_EQ(backup_count(home, "opencode"), 1u);
    }
}

} // namespace
} // namespace kavrel::test
