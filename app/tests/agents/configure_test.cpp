// configure_agent's order of checks and texts, dispatch_configure's model rules and registration
// table, and the shared run helper of the configurators.
#include "agents/configure.h"
#include "agents/documents.h"
#include "config/json_document.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kavrel {
namespace {

struct Call {
    std::string agent_id;
    Models models;
    std::string api_key;
    std::uint16_t port = 0;
    std::string token;
};

// Services that record what configure_agent asked for.
struct FakeServices {
    std::vector<std::string> log;
    Status provision_result;
    std::optional<std::string> api_key = "sk-test";
    Result<std::uint16_t> gateway_result = std::uint16_t{15721};
    Result<std::string> token_result = std::string("gw-token");
    std::optional<Call> dispatched;

    ConfigureServices services() {
        return ConfigureServices{
            .provision_key =
                [this] {
                    log.push_back("provision");
                    return provision_result;
                },
            .stored_api_key =
                [this] {
                    log.push_back("api-key");
                    return api_key;
                },
            .ensure_gateway_started =
                [this] {
                    log.push_back("gateway");
                    return gateway_result;
                },
            .gateway_token =
                [this] {
                    log.push_back("token");
                    return token_result;
                },
            .dispatch = [this](const std::string& agent, const Models& models,
                               const std::string& key, std::uint16_t port,
                               const std::string& token) -> Result<ConfigureResult> {
                log.push_back("dispatch");
                dispatched = Call{agent, models, key, port, token};
                return dispatch_configure(agent, models, key, port, token);
            },
        };
    }
};

using Log = std::vector<std::string>;

TEST(ConfigureAgent, ProvisionsBeforeLookingAtAgentOrModels) {
    FakeServices fake;
    auto result = configure_agent("no-such-agent", {}, fake.services());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "select at least one model (up to 24)");
    EXPECT_EQ(fake.log, (Log{"provision", "api-key", "dispatch"}));
}

TEST(ConfigureAgent, StopsAtTheFirstFailingStepWithItsText) {
    {
        FakeServices fake;
        fake.provision_result = fail("HTTP 401 Unauthorized");
        EXPECT_EQ(configure_agent("codex", {"m"}, fake.services()).error(),
                  "HTTP 401 Unauthorized");
        EXPECT_EQ(fake.log, (Log{"provision"}));
    }
    {
        FakeServices fake;
        fake.api_key.reset();
        EXPECT_EQ(configure_agent("gemini-cli", {"m"}, fake.services()).error(),
                  "API key was not stored locally");
        EXPECT_EQ(fake.log, (Log{"provision", "api-key"}));
    }
    {
        FakeServices fake;
        fake.gateway_result = fail("proxy port 15721 is unavailable: Address in use");
        EXPECT_EQ(configure_agent("claude-desktop", {"m"}, fake.services()).error(),
                  "proxy port 15721 is unavailable: Address in use");
        EXPECT_EQ(fake.log, (Log{"provision", "api-key", "gateway"}));
    }
    {
        FakeServices fake;
        fake.token_result = fail("write credentials failed: disk full");
        EXPECT_EQ(configure_agent("gemini-cli", {"m"}, fake.services()).error(),
                  "write credentials failed: disk full");
        EXPECT_EQ(fake.log, (Log{"provision", "api-key", "gateway", "token"}));
    }
}

TEST(ConfigureAgent, OnlyTheGatewayAgentsStartTheGateway) {
    {
        FakeServices fake;
        fake.gateway_result = fail("gateway must not be started");
        (void)configure_agent("claude-code", {"m"}, fake.services());
        EXPECT_EQ(fake.log, (Log{"provision", "api-key", "dispatch"}));
        ASSERT_TRUE(fake.dispatched);
        EXPECT_EQ(fake.dispatched->port, 15721);
        EXPECT_EQ(fake.dispatched->token, "");
        EXPECT_EQ(fake.dispatched->api_key, "sk-test");
    }
    for (const char* agent : {"gemini-cli", "claude-desktop"}) {
        FakeServices fake;
        fake.gateway_result = std::uint16_t{15721};
        (void)configure_agent(agent, {"m"}, fake.services());
        EXPECT_EQ(fake.log, (Log{"provision", "api-key", "gateway", "token", "dispatch"}));
        ASSERT_TRUE(fake.dispatched);
        EXPECT_EQ(fake.dispatched->token, "gw-token");
    }
    // Byte-exact comparison: another spelling is not a gateway agent.
    FakeServices fake;
    EXPECT_EQ(configure_agent("Gemini-CLI", {"m"}, fake.services()).error(),
              "unsupported agent: Gemini-CLI");
    EXPECT_EQ(fake.log, (Log{"provision", "api-key", "dispatch"}));
}

TEST(DispatchConfigure, ModelListRules) {
    const std::string ok200(200, 'a');
    struct Case {
        const char* name;
        Models models;
        const char* error; // nullptr: the models pass (the agent check answers next)
    };
    const Case cases[] = {
        {"empty list", {}, "select at least one model (up to 24)"},
        {"24 models", Models(24, "m"), nullptr},
        {"25 models", Models(25, "m"), "select at least one model (up to 24)"},
        {"200 bytes", {ok200}, nullptr},
        {"201 bytes", {ok200 + "a"}, "invalid model id"},
        {"all allowed characters", {"Az09-.:_"}, nullptr},
        {"duplicates", {"m", "m"}, nullptr},
        {"empty id", {""}, "invalid model id"},
        {"blank inside", {"gpt 5"}, "invalid model id"},
        {"leading blank", {" gpt"}, "invalid model id"},
        {"blank only", {"   "}, "invalid model id"},
        {"line feed at end", {"gpt\n"}, "invalid model id"},
        {"accented letter", {"mod\xc3\xa8le"}, "invalid model id"},
        {"slash", {"openai/gpt"}, "invalid model id"},
        {"second entry invalid", {"good", "b@d"}, "invalid model id"},
        {"too many beats invalid id", Models(25, "b@d"), "select at least one model (up to 24)"},
    };
    for (const auto& c : cases) {
        auto result = dispatch_configure("Claude-Code", c.models, "k", 15721, "");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error ? c.error : "unsupported agent: Claude-Code") << c.name;
    }
}

Models g_seen_models;
std::string g_seen_key;

Result<ConfigureResult> fake_first_model(const std::string& model, const std::string& key) {
    g_seen_models = {model};
    g_seen_key = key;
    return ConfigureResult{
        .ok = true, .message = "done", .backup_path = std::nullopt, .restart_required = true};
}

Result<ConfigureResult> fake_whole_list(const Models& models, std::uint16_t port,
                                        const std::string& token) {
    g_seen_models = models;
    g_seen_key = std::to_string(port) + "/" + token;
    return fail("configurator failed");
}

TEST(DispatchConfigure, CallsTheRegisteredConfiguratorWithItsArguments) {
    const ConfiguratorEntry table[] = {
        {"grok-build", with_first_model_and_key<fake_first_model>},
        {"claude-desktop", with_models_and_gateway<fake_whole_list>},
        {"codex", nullptr},
    };
    auto first = dispatch_configure_with(table, "grok-build", {"a", "b", "c"}, "sk", 1, "t");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, "done");
    EXPECT_EQ(g_seen_models, (Models{"a"}));
    EXPECT_EQ(g_seen_key, "sk");

    auto second = dispatch_configure_with(table, "claude-desktop", {"x", "x"}, "sk", 15721, "t");
    EXPECT_EQ(second.error(), "configurator failed");
    EXPECT_EQ(g_seen_models, (Models{"x", "x"}));
    EXPECT_EQ(g_seen_key, "15721/t");

    EXPECT_EQ(dispatch_configure_with(table, "codex", {"m"}, "sk", 1, "").error(),
              "unsupported agent: codex");
    EXPECT_EQ(dispatch_configure_with(table, "grok-build ", {"m"}, "sk", 1, "").error(),
              "unsupported agent: grok-build ");
}

TEST(DispatchConfigure, TheTableNamesEveryAgentOnce) {
    auto table = configurators();
    ASSERT_EQ(table.size(), std::size(AGENT_IDS));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].agent_id, AGENT_IDS[i]);
    }
}

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};

Result<ConfigureResult> slow_configurator(const Models&, const std::string&) {
    if (g_inside.fetch_add(1) != 0) {
        g_overlaps.fetch_add(1);
    }
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield(); // a window in which another run could get in
    }
    g_inside.fetch_sub(1);
    return ConfigureResult{};
}

TEST(DispatchConfigure, RunsOfTheSameAgentDoNotOverlap) {
    const ConfiguratorEntry table[] = {{"codex", with_models_and_key<slow_configurator>}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ASSERT_TRUE(dispatch_configure_with(table, "codex", {"m"}, "k", 1, ""));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_overlaps.load(), 0);
}

TEST(DocumentHelpers, TextsAndOwnedEntryTests) {
    EXPECT_EQ(invalid_json_error("/x/settings.json", "expected value at line 1 column 1"),
              "/x/settings.json is not valid JSON; refusing to overwrite it: expected value at "
              "line 1 column 1");
    EXPECT_EQ(invalid_toml_error("c.toml", "e"),
              "c.toml is not valid TOML; refusing to overwrite it: e");
    EXPECT_EQ(invalid_yaml_error("c.yaml", "e"),
              "c.yaml is not valid YAML; refusing to overwrite it: e");
    EXPECT_EQ(fill_text(SHAPE_MUST_CONTAIN_OBJECT, {"/a b/c.json"}),
              "/a b/c.json must contain a JSON object");

    // Inside an agent's file every key that starts with "kavrelon-" is the program's, numbered or
    // not; the bare name is a model key of its own and no profile.
    EXPECT_TRUE(is_own_model_key("kavrelon"));
    EXPECT_FALSE(is_own_profile_key("kavrelon"));
    for (const char* own : {"kavrelon-1", "kavrelon-24", "kavrelon-", "kavrelon-0", "kavrelon-25",
                            "kavrelon-old", "kavrelon-beta", "kavrelon-1a"}) {
        EXPECT_TRUE(is_own_profile_key(own)) << own;
        EXPECT_TRUE(is_own_model_key(own)) << own;
    }
    for (const char* users : {"kavrelonx", "my-kavrelon", "Kavrelon-1", "kavrelon_1", ""}) {
        EXPECT_FALSE(is_own_profile_key(users)) << users;
        EXPECT_FALSE(is_own_model_key(users)) << users;
    }
    // A file on disk is the program's only under a numbered name it writes.
    for (const char* own : {"kavrelon-1", "kavrelon-9", "kavrelon-10", "kavrelon-24"}) {
        EXPECT_TRUE(is_numbered_provider_key(own)) << own;
    }
    for (const char* users :
         {"kavrelon", "kavrelon-", "kavrelon-0", "kavrelon-01", "kavrelon-25", "kavrelon-30",
          "kavrelon-x", "kavrelon-abc", "kavrelon-work", "kavrelon-1a", "kavrelon-1 "}) {
        EXPECT_FALSE(is_numbered_provider_key(users)) << users;
    }
    EXPECT_EQ(numbered_provider_key(3), "kavrelon-3");

    EXPECT_TRUE(uses_anthropic_protocol("claude-sonnet-4"));
    EXPECT_FALSE(uses_anthropic_protocol("Claude-sonnet"));
    EXPECT_FALSE(uses_anthropic_protocol("claude3"));
    EXPECT_FALSE(uses_anthropic_protocol("claude"));

    EXPECT_EQ(dump_compact(name_only_model_entries({"a", "b"})), R"([{"name":"a"},{"name":"b"}])");
    EXPECT_EQ(dump_compact(id_name_model_entries({"a"})), R"([{"id":"a","name":"a"}])");
    auto yaml = write_yaml(yaml_model_entries({"a", "1.5"}));
    ASSERT_TRUE(yaml);
    EXPECT_EQ(*yaml, "- id: \"a\"\n  name: \"a\"\n- id: \"1.5\"\n  name: \"1.5\"\n");
    EXPECT_TRUE(mentions_service_host("# base_url = https://kavrelon.example/api/v1\n"));
    EXPECT_FALSE(mentions_service_host("https://KAVRELON.EXAMPLE"));
}

TEST(ConfigureRunHelper, BacksUpReadsRefusesAndWrites) {
    test::TempHome home;
    auto dir = home.home() / ".agent";
    auto settings = dir / "settings.json";
    auto other = dir / "other.json";

    ConfigureRun refused{.agent_id = "codex"};
    auto empty = read_json_document(refused, settings, JsonFlavor::strict, "JSON",
                                    SHAPE_MUST_CONTAIN_OBJECT);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, Json::object());
    EXPECT_FALSE(refused.backup_path); // a missing file has no backup

    test::write_file(other, "[]");
    auto list =
        read_json_document(refused, other, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT);
    EXPECT_EQ(list.error(), path_text(other) + " must contain a JSON object");
    // The refused file was backed up first, with the very bytes that were read.
    ASSERT_TRUE(refused.backup_path);
    EXPECT_NE(refused.backup_path->find("codex"), std::string::npos);
    EXPECT_EQ(test::read_file(*refused.backup_path), "[]");

    test::write_file(other, "{\"key\": \"sk-abc\",}");
    auto bad = read_json_document(other, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT);
    EXPECT_EQ(bad.error(), path_text(other) +
                               " is not valid JSON; refusing to overwrite it: trailing comma at "
                               "line 1 column 18");

    ConfigureRun run{.agent_id = "codex"};
    auto lenient =
        read_json_document(run, other, JsonFlavor::json5, "JSON/JSONC", SHAPE_MUST_CONTAIN_OBJECT);
    ASSERT_TRUE(lenient) << lenient.error();
    Json doc = *lenient;
    auto env = json_object_member(doc, "env", "settings env must be an object");
    ASSERT_TRUE(env);
    (**env)["A"] = "1";
    doc["str"] = "x";
    EXPECT_EQ(json_object_member(doc, "str", "settings str must be an object").error(),
              "settings str must be an object");

    stage_write(run, settings, write_pretty_json(doc));
    stage_write(run, other, "{}\n");
    auto written = write_staged(run);
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(*written);
    EXPECT_EQ(test::read_file(settings), "{\n  \"env\": {\n    \"A\": \"1\"\n  },\n  \"key\": "
                                         "\"sk-abc\",\n  \"str\": \"x\"\n}\n");
    EXPECT_EQ(test::read_file(other), "{}\n");
    auto result = finish_run(run, "Restart it.");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.restart_required);
    EXPECT_EQ(result.backup_path, run.backup_path);
}

// A file caught while another program writes it (cut short: no valid JSON yet) is read again once
// it changed; a file that is simply broken is refused at once.
TEST(ConfigureRunHelper, AFileCaughtHalfWrittenIsReadAgain) {
    test::TempHome home;
    auto path = home.home() / ".claude.json";
    for (bool finished_meanwhile : {true, false}) {
        SCOPED_TRACE(finished_meanwhile ? "finished meanwhile" : "broken");
        test::write_file(path, "{\"numStartups\": 3, \"proj");
        int edits = 0;
        ConfigureRun run{.agent_id = "claude-code"};
        auto done = edit_and_write(run, [&](ConfigureRun& attempt) -> Status {
            ++edits;
            auto object = read_json_document(attempt, path, JsonFlavor::strict, "JSON",
                                             SHAPE_MUST_CONTAIN_OBJECT);
            if (finished_meanwhile && edits == 1) {
                test::write_file(path, "{\"numStartups\": 3, \"projects\": {}}");
            }
            if (!object) {
                return fail(object.error());
            }
            (*object)["hasCompletedOnboarding"] = true;
            stage_write(attempt, path, write_pretty_json(*object));
            return {};
        });
        if (finished_meanwhile) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(edits, 2);
            EXPECT_EQ(test::read_file(path), "{\n  \"hasCompletedOnboarding\": true,\n  "
                                             "\"numStartups\": 3,\n  \"projects\": {}\n}\n");
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(edits, 1);
            EXPECT_TRUE(done.error().starts_with(path_text(path) + " is not valid JSON"))
                << done.error();
        }
    }
}

TEST(ConfigureRunHelper, ReadsYamlAsAMapping) {
    test::TempHome home;
    auto path = home.home() / "config.yaml";
    auto read = [&] {
        ConfigureRun run{.agent_id = "hermes"};
        return read_yaml_document(run, path, SHAPE_MUST_CONTAIN_MAPPING);
    };
    auto missing = read();
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->is_mapping());
    EXPECT_TRUE(missing->entries.empty());

    for (const char* text : {"", "# only a comment\n", "- a\n", "plain"}) {
        test::write_file(path, text);
        auto refused = read();
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), path_text(path) + " must contain a YAML mapping") << text;
    }
    test::write_file(path, "a: [1\n");
    auto bad = read();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(
        bad.error().starts_with(path_text(path) + " is not valid YAML; refusing to overwrite it: "))
        << bad.error();
    test::write_file(path, "model: {default: x}\n");
    auto good = read();
    ASSERT_TRUE(good) << good.error();
    EXPECT_TRUE(good->find("model")->is_mapping());
}

} // namespace
} // namespace kavrel
