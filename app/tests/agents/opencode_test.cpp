// OpenCode: the two file names, the two provider forms, the model table, the schema member and
// the refusals.
#include "agents/opencode.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

Json read_json(const fs::path& path) {
    return *parse_json(read_file(path));
}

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

TEST(OpenCode, PluralFormFileGetsThePluralEntry) {
    TempHome home;
    place_golden("opencode/rich_plural/opencode.before.json", config_dir(home) / "opencode.json");
    const std::vector<std::string> models = {"glm-4.6", "deepseek-v3"};
    ASSERT_TRUE(configure_opencode(models, TEST_API_KEY));
    // providers.kavrelon in the plural form, provider.kavrelon removed, provider.lmstudio kept,
    // no $schema added to an existing file.
    expect_golden(config_dir(home) / "opencode.json", "opencode/rich_plural/opencode.after.json");
    ASSERT_TRUE(configure_opencode(models, TEST_API_KEY));
    expect_golden(config_dir(home) / "opencode.json", "opencode/rich_plural/opencode.after.json");
}

TEST(OpenCode, FormFollowsTheTypeOfProviders) {
    TempHome home;
    fs::path path = config_dir(home) / "opencode.json";

    // A providers member that is not an object stays as it is; the singular form is written.
    write_file(path, R"({"providers": ["x"], "$schema": "https://example.test/s.json"})");
    ASSERT_TRUE(configure_opencode({"m"}, TEST_API_KEY));
    Json doc = read_json(path);
    EXPECT_EQ(doc["providers"], Json::array({"x"}));
    EXPECT_EQ(doc["$schema"], "https://example.test/s.json");
    EXPECT_EQ(doc["provider"]["kavrelon"]["npm"], "@ai-sdk/openai-compatible");
    EXPECT_EQ(doc["provider"]["kavrelon"]["options"]["baseURL"], service_api_base());
    EXPECT_EQ(doc["provider"]["kavrelon"]["options"]["apiKey"], TEST_API_KEY);

    // The plural form leaves an emptied singular section in place.
    write_file(path, R"({"providers": {}, "provider": {"kavrelon": {}}})");
    ASSERT_TRUE(configure_opencode({"m"}, TEST_API_KEY));
    doc = read_json(path);
    EXPECT_EQ(doc["provider"], Json::object());
    EXPECT_EQ(doc["providers"]["kavrelon"]["package"], "@opencode/ai/providers/openai-compatible");
    EXPECT_EQ(doc["providers"]["kavrelon"]["settings"]["baseURL"], service_api_base());
    EXPECT_EQ(doc["model"], "kavrelon/m");

    // A singular section of another type is left alone in the plural form.
    write_file(path, R"({"providers": {}, "provider": "text"})");
    ASSERT_TRUE(configure_opencode({"m"}, TEST_API_KEY));
    EXPECT_EQ(read_json(path)["provider"], "text");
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
        {R"({"provider": []})", "provider must be an object"},
        {R"({"providers": null, "provider": 3})", "provider must be an object"},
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
