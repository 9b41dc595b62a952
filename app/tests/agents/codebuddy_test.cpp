// CodeBuddy: the model list (service entries dropped and written again after the others),
// availableModels, settings.json's model and env, byte-order marks, blank files, the folder
// override and the refusals (the shared run and probe are in agent_table_test.cpp).
#include "agents/codebuddy.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

fs::path config_dir(const TempHome& home) {
    return home.home() / ".codebuddy";
}

std::vector<std::string> entry_ids(const Json& doc) {
    std::vector<std::string> ids;
    for (const auto& entry : doc["models"]) {
        ids.push_back(entry.is_object() && entry.contains("id") ? entry["id"].get<std::string>()
                                                                : entry.dump());
    }
    return ids;
}

TEST(CodeBuddy, EntriesOfOtherProvidersStayInTheirOrder) {
    TempHome home;
    place_golden("codebuddy/rich/models.before.json", config_dir(home) / "models.json");
    place_golden("codebuddy/rich/settings.before.json", config_dir(home) / "settings.json");
    // Both entries on the service's host are gone (the hand-made one too); the others, the
    // non-objects included, keep their order (the whole files are compared in
    // agent_table_test.cpp).
    ASSERT_TRUE(configure_codebuddy({"gpt-5", "glm-4.6"}, TEST_API_KEY));
    EXPECT_EQ(entry_ids(read_json(config_dir(home) / "models.json")),
              (std::vector<std::string>{"deepseek-chat", "\"not-an-object\"", "no-url",
                                        "numeric-url", "qwen-max", "gpt-5", "glm-4.6"}));

    // A new selection moves the service's entries into its order.
    ASSERT_TRUE(configure_codebuddy({"glm-4.6", "gpt-5"}, TEST_API_KEY));
    Json doc = read_json(config_dir(home) / "models.json");
    EXPECT_EQ(entry_ids(doc),
              (std::vector<std::string>{"deepseek-chat", "\"not-an-object\"", "no-url",
                                        "numeric-url", "qwen-max", "glm-4.6", "gpt-5"}));
    EXPECT_EQ(read_json(config_dir(home) / "settings.json")["model"], "custom-local:glm-4.6");
}

TEST(CodeBuddy, AvailableModelsIsExtendedOnlyWhenItHoldsSomething) {
    struct Case {
        const char* before;
        Json after; // null: the member must be absent
    };
    const Case cases[] = {
        {R"({"availableModels": ["a"]})", Json::array({"a", "b"})},
        {R"({"availableModels": []})", Json::array()},
        {R"({})", Json()},
        {R"({"availableModels": "a"})", Json("a")},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_file(config_dir(home) / "models.json", c.before);
        ASSERT_TRUE(configure_codebuddy({"b", "a"}, TEST_API_KEY)) << c.before;
        Json doc = read_json(config_dir(home) / "models.json");
        if (c.after.is_null()) {
            EXPECT_FALSE(doc.contains("availableModels")) << c.before;
        } else {
            EXPECT_EQ(doc["availableModels"], c.after) << c.before;
        }
    }
}

TEST(CodeBuddy, BlankFilesAndByteOrderMarks) {
    const std::string bom = "\xEF\xBB\xBF";
    // White space is Unicode's: an ideographic space or a no-break space is blank too.
    for (const std::string& content : {std::string(" \n\t"), bom, bom + bom + "\n", bom + "{}",
                                       std::string("\xe3\x80\x80\xc2\xa0\n")}) {
        TempHome home;
        write_file(config_dir(home) / "models.json", content);
        write_file(config_dir(home) / "settings.json", content);
        ASSERT_TRUE(configure_codebuddy({"m"}, TEST_API_KEY));
        Json settings = read_json(config_dir(home) / "settings.json");
        EXPECT_EQ(settings, (Json{{"env", {{"CODEBUDDY_API_KEY", TEST_API_KEY}}},
                                  {"model", "custom-local:m"}}));
        EXPECT_EQ(read_json(config_dir(home) / "models.json")["models"].size(), 1u);
    }
}

TEST(CodeBuddy, UnusableFilesAreRefusedAndNothingIsWritten) {
    const std::string comment = "{\"models\": [] // mine\n}";
    const std::string trailing = "{\"models\": [],}";
    const RefusalCase cases[] = {
        {comment.c_str(), nullptr,
         "@M@ is not valid JSON; refusing to overwrite it: " +
             parse_strict_json(comment, BomPolicy::strip).error()},
        {trailing.c_str(), nullptr,
         "@M@ is not valid JSON; refusing to overwrite it: " +
             parse_strict_json(trailing, BomPolicy::strip).error()},
        {"[]", nullptr, "@M@ must contain a JSON object"},
        {R"({"models": {}})", nullptr, "@M@: models must be an array; refusing to overwrite it"},
        {R"({"models": "a"})", nullptr, "@M@: models must be an array; refusing to overwrite it"},
        {"{}", R"({"env": null})",
         "@S@: CodeBuddy settings env must be an object; refusing to overwrite it"},
        {"{}", R"({"env": ["A=1"]})",
         "@S@: CodeBuddy settings env must be an object; refusing to overwrite it"},
        {"{}", "\"text\"", "@S@ must contain a JSON object"},
        {"[]", "[]", "@M@ must contain a JSON object"},
    };
    expect_refusals(
        cases,
        [](const TempHome& home) {
            return std::array<NamedFile, 2>{{{"@M@", config_dir(home) / "models.json"},
                                             {"@S@", config_dir(home) / "settings.json"}}};
        },
        [] { return configure_codebuddy({"m"}, TEST_API_KEY); });
}

TEST(CodeBuddy, NullModelsIsReplaced) {
    TempHome home;
    write_file(config_dir(home) / "models.json", R"({"models": null, "other": 1})");
    ASSERT_TRUE(configure_codebuddy({"m"}, TEST_API_KEY));
    Json doc = read_json(config_dir(home) / "models.json");
    EXPECT_EQ(entry_ids(doc), (std::vector<std::string>{"m"}));
    EXPECT_EQ(doc["other"], 1);
}

TEST(CodeBuddy, ConfigFolderOverride) {
    TempHome home;
    TempDir custom;
    home.set_env("CODEBUDDY_CONFIG_DIR", "");
    EXPECT_EQ(*codebuddy_config_dir(), config_dir(home));
    home.set_env("CODEBUDDY_CONFIG_DIR", "relative/cb");
    EXPECT_EQ(*codebuddy_config_dir(), fs::path("relative/cb"));

    fs::path target = custom.path() / "new" / "codebuddy";
    home.set_env("CODEBUDDY_CONFIG_DIR", target.string());
    ASSERT_TRUE(configure_codebuddy({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(target / "models.json"));
    EXPECT_TRUE(fs::exists(target / "settings.json"));
    EXPECT_FALSE(fs::exists(config_dir(home)));
}

} // namespace
} // namespace kavrel::test
