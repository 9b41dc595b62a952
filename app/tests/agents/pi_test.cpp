// Pi: models.json provider entry and settings.json defaults, JSON5 input, the claude- rule, the
// agent-folder override and the refusals (the shared run and probe are in agent_table_test.cpp).
#include "agents/pi.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

fs::path agent_dir(const TempHome& home) {
    return home.home() / ".pi" / "agent";
}

TEST(Pi, FirstModelPicksTheProtocol) {
    // Pi's Anthropic client adds "/v1/messages" to the base, its OpenAI client "/chat/completions":
    // both must end on the service's "/api/v1/...".
    const std::string anthropic_base = std::string(SERVICE_ORIGIN) + "/api";
    const std::string openai_base = std::string(SERVICE_ORIGIN) + "/api/v1";
    struct Case {
        std::vector<std::string> models;
        const char* api;
        const std::string& base_url;
    };
    const Case cases[] = {
        {{"claude-sonnet-4", "gpt-5"}, "anthropic-messages", anthropic_base},
        {{"gpt-5", "claude-sonnet-4"}, "openai-completions", openai_base},
        {{"claude"}, "openai-completions", openai_base},
        {{"claude3-opus"}, "openai-completions", openai_base},
        {{"Claude-sonnet-4"}, "openai-completions", openai_base},
    };
    TempHome home;
    for (const auto& c : cases) {
        ASSERT_TRUE(configure_pi(c.models, TEST_API_KEY));
        Json entry = read_json(agent_dir(home) / "models.json")["providers"]["kavrelon"];
        EXPECT_EQ(entry["api"], c.api) << c.models.front();
        EXPECT_EQ(entry["baseUrl"], c.base_url) << c.models.front();
        EXPECT_EQ(entry["models"], id_name_model_entries(c.models));
        EXPECT_EQ(read_json(agent_dir(home) / "settings.json")["defaultModel"], c.models.front());
    }
}

TEST(Pi, UnusableFilesAreRefusedAndNothingIsWritten) {
    const std::string bad_json5 = "{ providers: { kavrelon: } }";
    const RefusalCase cases[] = {
        {"", nullptr,
         "@M@ is not valid JSON/JSON5; refusing to overwrite it: " + parse_json5("").error()},
        {bad_json5.c_str(), nullptr,
         "@M@ is not valid JSON/JSON5; refusing to overwrite it: " +
             parse_json5(bad_json5).error()},
        {"[]", nullptr, "@M@ must contain a JSON object"},
        {"{\"providers\": null}", nullptr,
         "@M@: providers must be an object; refusing to overwrite it"},
        {"{\"providers\": []}", nullptr,
         "@M@: providers must be an object; refusing to overwrite it"},
        {"{\"providers\": \"kavrelon\"}", nullptr,
         "@M@: providers must be an object; refusing to overwrite it"},
        {"{}", "[1]", "@S@ must contain a JSON object"},
        // models.json is looked at first.
        {"[]", "[1]", "@M@ must contain a JSON object"},
    };
    expect_refusals(
        cases,
        [](const TempHome& home) {
            return std::array<NamedFile, 2>{{{"@M@", agent_dir(home) / "models.json"},
                                             {"@S@", agent_dir(home) / "settings.json"}}};
        },
        [] { return configure_pi({"m"}, TEST_API_KEY); },
        [](const TempHome& home, const RefusalCase& c) {
            EXPECT_EQ(backup_count(home, "pi"), c.second ? 2u : 1u);
        });
}

TEST(Pi, AgentFolderOverride) {
    TempHome home;
    TempDir custom;
    home.set_env("PI_CODING_AGENT_DIR", "");
    EXPECT_EQ(*pi_agent_dir(), agent_dir(home));

    home.set_env("PI_CODING_AGENT_DIR", "relative/agent");
    EXPECT_EQ(pi_agent_dir().error(), "PI_CODING_AGENT_DIR must be an absolute directory");
    EXPECT_EQ(configure_pi({"m"}, TEST_API_KEY).error(),
              "PI_CODING_AGENT_DIR must be an absolute directory");
    EXPECT_FALSE(fs::exists(home.home() / ".pi"));
    EXPECT_EQ(backup_count(home, "pi"), 0u);

    // An absolute folder is taken as it is, even when it does not exist yet.
    fs::path target = custom.path() / "not" / "yet";
    home.set_env("PI_CODING_AGENT_DIR", target.string());
    EXPECT_EQ(*pi_agent_dir(), target);
    ASSERT_TRUE(configure_pi({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(target / "models.json"));
    EXPECT_TRUE(fs::exists(target / "settings.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".pi"));
}

TEST(Pi, BothFilesOrNeither) {
    TempHome home;
    TempDir scratch;
    fs::path models = agent_dir(home) / "models.json";
    write_file(models, "{\"providers\": {}}");
    make_unwritable(agent_dir(home) / "settings.json", scratch);
    auto result = configure_pi({"m"}, TEST_API_KEY);
    ASSERT_FALSE(result);
    EXPECT_EQ(read_file(models), "{\"providers\": {}}");
}

} // namespace
} // namespace kavrel::test
