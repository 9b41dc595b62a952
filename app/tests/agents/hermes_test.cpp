// Hermes: the custom provider entry replaced in place, the default model settings, key order,
// the refusals, HERMES_HOME and the status probe's own rules (the shared run and probe are in
// agent_table_test.cpp).
#include "agents/hermes.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/agent_table.h"
#include "agents/documents.h"
#include "config/yaml_document.h"

namespace kavrel::test {
namespace {

// Where Hermes reads it on Linux: ~/.hermes, not the local application-data folder.
fs::path hermes_config(const TempHome& home) {
    return home.home() / ".hermes" / "config.yaml";
}

TEST(Hermes, FirstOwnEntryIsReplacedInPlaceAndEverythingElseStays) {
    TempHome home;
    place_golden("hermes/rich/config.before.yaml", hermes_config(home));
    // local-llama, new entry (context_length gone), together, the second old kavrelon; model keeps
    // api_key and its key order; comments are gone (the whole file is compared in
    // agent_table_test.cpp).
    ASSERT_TRUE(configure_hermes({"gpt-5", "glm-4.6"}, TEST_API_KEY));
    YamlNode doc = read_yaml(hermes_config(home));
    const auto& list = doc.find("custom_providers")->items;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].find("api_mode")->value, "chat_completions");
    EXPECT_EQ(list[1].find("context_length"), nullptr);
    EXPECT_EQ(list[3].find("base_url")->value, "https://second.example/api/v1");
}

TEST(Hermes, AliasesToTheReplacedEntryAndThroughTheModelKeepTheirMeaning) {
    TempHome home;
    write_file(hermes_config(home), "custom_providers:\n"
                                    "  - &kp {name: kavrelon, base_url: https://old.example/v1}\n"
                                    "fallback_provider: *kp\n"
                                    "defaults: &d {default: old-model, max_turns: 20}\n"
                                    "model: *d\n");
    auto result = configure_hermes({"gpt-5"}, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    // The file reads back as YAML; the alias keeps the old entry, and the model was edited as a
    // copy of what it named, which stays for its other users.
    auto doc = parse_yaml(read_file(hermes_config(home)));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->find("custom_providers")->items[0].find("base_url")->value, service_api_base());
    ASSERT_TRUE(doc->find("fallback_provider")->is_mapping());
    EXPECT_EQ(doc->find("fallback_provider")->find("base_url")->value, "https://old.example/v1");
    EXPECT_EQ(doc->find("model")->find("default")->value, "gpt-5");
    EXPECT_EQ(doc->find("model")->find("max_turns")->value, "20");
    EXPECT_EQ(doc->find("defaults")->find("default")->value, "old-model");
}

TEST(Hermes, FirstModelPicksTheApiMode) {
    TempHome home;
    ASSERT_TRUE(configure_hermes({"claude-opus-4", "gpt-5"}, TEST_API_KEY));
    YamlNode doc = read_yaml(hermes_config(home));
    EXPECT_EQ(doc.find("custom_providers")->items[0].find("api_mode")->value, "anthropic_messages");
    ASSERT_TRUE(configure_hermes({"gpt-5", "claude-opus-4"}, TEST_API_KEY));
    doc = read_yaml(hermes_config(home));
    EXPECT_EQ(doc.find("custom_providers")->items.size(), 1u);
    EXPECT_EQ(doc.find("custom_providers")->items[0].find("api_mode")->value, "chat_completions");
    EXPECT_EQ(doc.find("model")->find("default")->value, "gpt-5");
}

TEST(Hermes, UnusableFilesAreRefusedAndLeftAlone) {
    const std::string bad = "model:\n  default: [unclosed\n";
    struct Case {
        std::string content;
        std::string error; // "@P@" stands for the file's display text
    };
    const Case cases[] = {
        {"", "@P@ must contain a YAML mapping"},
        {"  \n\n", "@P@ must contain a YAML mapping"},
        {"# only a comment\n", "@P@ must contain a YAML mapping"},
        {"- a\n- b\n", "@P@ must contain a YAML mapping"},
        {bad, "@P@ is not valid YAML; refusing to overwrite it: " + parse_yaml(bad).error()},
        {"custom_providers:\n", "@P@: custom_providers must be a list; refusing to overwrite it"},
        {"custom_providers: {kavrelon: {}}\n",
         "@P@: custom_providers must be a list; refusing to overwrite it"},
        {"model: gpt-5\n", "@P@: model must be a mapping; refusing to overwrite it"},
        {"model: ~\n", "@P@: model must be a mapping; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_file(hermes_config(home), c.content);
        std::string expected = c.error;
        replace_all(expected, "@P@", platform::display_path(hermes_config(home)));
        auto result = configure_hermes({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(hermes_config(home)), c.content);
        EXPECT_EQ(backup_count(home, "hermes"), 1u);
    }
}

TEST(Hermes, HermesHomeOverride) {
    TempHome home;
    TempDir custom;
    home.set_env("HERMES_HOME", "");
    EXPECT_EQ(*hermes_config_path(), hermes_config(home));
    home.set_env("HERMES_HOME", "relative/hermes");
    EXPECT_EQ(*hermes_config_path(), fs::path("relative/hermes/config.yaml"));
    fs::path target = custom.path() / "missing" / "hermes";
    home.set_env("HERMES_HOME", target.string());
    ASSERT_TRUE(configure_hermes({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(target / "config.yaml"));
    EXPECT_FALSE(fs::exists(hermes_config(home)));
}

TEST(Hermes, StatusProbe) {
    TempHome home;
    TempDir bin;
    home.set_env("PATH", bin.path().string());
    // Any entry where the folder belongs counts as installed, a folder or not.
    write_file(hermes_config(home).parent_path(), "");
    EXPECT_TRUE(agent_status("hermes").installed);
    fs::remove(hermes_config(home).parent_path());

    // The folder alone counts as installed; the host in a comment counts as configured, but not
    // in a file that is not UTF-8.
    write_file(hermes_config(home), "# uses " + service_host() + "\nmodel: {}\n");
    AgentStatus status = agent_status("hermes");
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.configured);
    const std::string host = service_host();
    write_file(hermes_config(home), "\xFF" + host);
    EXPECT_FALSE(agent_status("hermes").configured);
}

} // namespace
} // namespace kavrel::test
