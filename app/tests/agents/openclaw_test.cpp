// OpenClaw: the provider entry's four members, the merge mode, the agents' primary model, JSON5
// input and the refusals for containers of the wrong type (the shared run and probe are in
// agent_table_test.cpp).
#include "agents/openclaw.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

fs::path openclaw_config(const TempHome& home) {
    return home.home() / ".openclaw" / "openclaw.json";
}

TEST(OpenClaw, ModeIsSetOnlyWhenAbsent) {
    TempHome home;
    write_file(openclaw_config(home), R"({"models": {"mode": null}})");
    ASSERT_TRUE(configure_openclaw({"m"}, TEST_API_KEY));
    EXPECT_TRUE(read_json(openclaw_config(home))["models"]["mode"].is_null());

    write_file(openclaw_config(home), R"({"models": {"providers": {}}})");
    ASSERT_TRUE(configure_openclaw({"m"}, TEST_API_KEY));
    Json doc = read_json(openclaw_config(home));
    EXPECT_EQ(doc["models"]["mode"], "merge");
    EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "kavrelon/m");
    EXPECT_EQ(doc["models"]["providers"]["kavrelon"]["api"], "openai-completions");
}

TEST(OpenClaw, FileFollowsOpenClawsOwnVariables) {
    TempHome home;
    TempDir other;
    const fs::path h = home.home();
    const fs::path o = other.path();
    struct Case {
        std::optional<std::string> openclaw_config, state_dir, openclaw_home;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, h / ".openclaw" / "openclaw.json"},
        {" ", "\t", "", h / ".openclaw" / "openclaw.json"},
        {std::nullopt, std::nullopt, o.string(), o / ".openclaw" / "openclaw.json"},
        {std::nullopt, " ~/state ", std::nullopt, h / "state" / "openclaw.json"},
        {(o / "c.json").string(), (o / "state").string(), std::nullopt, o / "c.json"},
        {"~/c.json", std::nullopt, o.string(), o / "c.json"},
    };
    for (const auto& c : cases) {
        home.set_env("OPENCLAW_CONFIG_PATH", c.openclaw_config);
        home.set_env("OPENCLAW_STATE_DIR", c.state_dir);
        home.set_env("OPENCLAW_HOME", c.openclaw_home);
        EXPECT_EQ(*openclaw_config_path(), c.expected);
    }
    ASSERT_TRUE(configure_openclaw({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(o / "c.json"));
}

TEST(OpenClaw, UnusableFilesAreRefusedAndLeftAlone) {
    const std::string bad = "{ models: { mode: 'merge' ";
    struct Case {
        std::string content;
        std::string error; // "@P@" stands for the file's display text
    };
    const Case cases[] = {
        {"", "@P@ is not valid JSON5; refusing to overwrite it: " + parse_json5("").error()},
        {bad, "@P@ is not valid JSON5; refusing to overwrite it: " + parse_json5(bad).error()},
        {"[]", "@P@ must contain a JSON object"},
        {R"({"models": []})", "@P@: OpenClaw models must be an object; refusing to overwrite it"},
        {R"({"models": {"providers": "x"}})",
         "@P@: OpenClaw models.providers must be an object; refusing to overwrite it"},
        {R"({"models": {"providers": {"kavrelon": null}}})",
         "@P@: OpenClaw kavrelon provider must be an object; refusing to overwrite it"},
        {R"({"agents": []})", "@P@: OpenClaw agents must be an object; refusing to overwrite it"},
        {R"({"agents": {"defaults": 1}})",
         "@P@: OpenClaw agents.defaults must be an object; refusing to overwrite it"},
        {R"({"agents": {"defaults": {"model": "openai/gpt-5"}}})",
         "@P@: OpenClaw agents.defaults.model must be an object; refusing to overwrite it"},
        // The models part is checked before the agents part.
        {R"({"agents": [], "models": true})",
         "@P@: OpenClaw models must be an object; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_file(openclaw_config(home), c.content);
        std::string expected = c.error;
        replace_all(expected, "@P@", platform::display_path(openclaw_config(home)));
        auto result = configure_openclaw({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(openclaw_config(home)), c.content);
        EXPECT_EQ(backup_count(home, "openclaw"), 1u);
    }
}

} // namespace
} // namespace kavrel::test
