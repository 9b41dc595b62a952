// Gemini CLI: .env line edits, settings.json sign-in type, refusals and the two-file transaction
// (the shared run and probe are in agent_table_test.cpp).
#include "agents/gemini_cli.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "config/env_file.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

struct GeminiHome {
    TempHome home;
    fs::path env() const { return home.home() / ".gemini" / ".env"; }
    fs::path settings() const { return home.home() / ".gemini" / "settings.json"; }
};

Result<ConfigureResult> run(const std::string& model = "gemini-2.5-pro") {
    return configure_gemini_cli(model, GATEWAY_PORT, TEST_GATEWAY_TOKEN);
}

const std::string BEARER = std::string("Authorization: Bearer ") + TEST_GATEWAY_TOKEN;
const std::string VARIABLES = std::string("GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n") +
                              "GEMINI_API_KEY=" + TEST_GATEWAY_TOKEN + "\n" +
                              "GEMINI_MODEL=gemini-2.5-pro\n" +
                              "GEMINI_CLI_CUSTOM_HEADERS=" + BEARER + "\n";

TEST(GeminiCli, EnvLinesWithoutFinalLineEnd) {
    GeminiHome h;
    write_file(h.env(), "FOO=1");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(h.env()), "FOO=1\n" + VARIABLES);
}

TEST(GeminiCli, EnvIsReadAsGeminiCliReadsIt) {
    GeminiHome h;
    // The byte-order mark is not part of the first name, and "NAME: value" assigns too.
    write_file(h.env(), "\xef\xbb\xbfGOOGLE_API_KEY=x\nFOO=1\nGOOGLE_GENAI_USE_VERTEXAI: true\n");
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(h.env()), "FOO=1\n" + VARIABLES);
}

TEST(GeminiCli, GatewayTokenAlsoTravelsAsAHeader) {
    // Gemini CLI takes a .env variable only when its shell has not set it: with GEMINI_API_KEY
    // exported there, the header is what carries the gateway's token. The user's own headers
    // stay; an earlier Authorization header goes.
    const std::pair<std::string, std::string> cases[] = {
        {"", BEARER},
        {"GEMINI_CLI_CUSTOM_HEADERS=X-Team: blue, X-List: a,b\n",
         "X-Team: blue, X-List: a,b, " + BEARER},
        {"GEMINI_CLI_CUSTOM_HEADERS='authorization: Bearer old, X-Team: blue'\n",
         "X-Team: blue, " + BEARER},
    };
    for (const auto& [env, headers] : cases) {
        GeminiHome h;
        write_file(h.env(), env);
        ASSERT_TRUE(run());
        EXPECT_EQ(read_env_variables(read_file(h.env()))["GEMINI_CLI_CUSTOM_HEADERS"], headers)
            << env;
        std::string once = read_file(h.env());
        ASSERT_TRUE(run());
        EXPECT_EQ(read_file(h.env()), once);
    }
}

TEST(GeminiCli, EnvWhoseEditWouldChangeAnotherVariableIsRefused) {
    GeminiHome h;
    // Without the GOOGLE_API_KEY line, A's open quote would close at the end of B's line.
    const std::string env = "A=\"x\nGOOGLE_API_KEY=\"k\" tail\nB=y\"\n";
    write_file(h.env(), env);
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), platform::display_path(h.env()) +
                                  ": the edited .env file did not read back as intended; "
                                  "refusing to overwrite it");
    EXPECT_EQ(read_file(h.env()), env);
    EXPECT_FALSE(fs::exists(h.settings()));
}

TEST(GeminiCli, OldFlatAuthTypeFollowsTheNewOne) {
    // Gemini CLI migrates a top-level selectedAuthType over security.auth.selectedType.
    GeminiHome h;
    write_file(h.settings(), R"({"selectedAuthType": "oauth-personal", "theme": "Dracula"})");
    ASSERT_TRUE(run());
    auto parsed = parse_json(read_file(h.settings()));
    ASSERT_TRUE(parsed);
    Json& settings = *parsed;
    EXPECT_EQ(settings["selectedAuthType"], "gemini-api-key");
    EXPECT_EQ(settings["security"]["auth"]["selectedType"], "gemini-api-key");
    EXPECT_EQ(settings["theme"], "Dracula");
}

TEST(GeminiCli, BackupPathNamesTheSettingsBackupWhenOnlySettingsExisted) {
    GeminiHome h;
    write_file(h.settings(), "{\"theme\": \"Dracula\"}");
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path), "{\"theme\": \"Dracula\"}");
}

TEST(GeminiCli, UnusableSettingsAreRefusedAndNothingIsWritten) {
    struct Case {
        std::string settings;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"", "@ is not valid JSON; refusing to overwrite it: "},
        {"{\"security\": {", "@ is not valid JSON; refusing to overwrite it: "},
        {"[]", "@ must contain a JSON object"},
        {"{\"security\": null}",
         "@: Gemini settings security must be an object; refusing to overwrite it"},
        {"{\"security\": {\"auth\": \"oauth\"}}",
         "@: Gemini settings.auth must be an object; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        GeminiHome h;
        write_file(h.env(), "GOOGLE_API_KEY=x\n");
        write_file(h.settings(), c.settings);
        auto result = run();
        ASSERT_FALSE(result) << c.settings;
        std::string expected = c.error_start;
        replace_all(expected, "@", platform::display_path(h.settings()));
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_EQ(read_file(h.env()), "GOOGLE_API_KEY=x\n");
        EXPECT_EQ(read_file(h.settings()), c.settings);
        EXPECT_EQ(backup_count(h.home, "gemini-cli"), 2u);
    }
}

TEST(GeminiCli, FailedSettingsWritePutsEnvBack) {
    GeminiHome h;
    TempDir scratch;
    write_file(h.env(), "KEEP=me\r\nGOOGLE_API_KEY=x\r\n");
    make_unwritable(h.settings(), scratch);
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("resolve symlink ")) << result.error();
    EXPECT_EQ(read_file(h.env()), "KEEP=me\r\nGOOGLE_API_KEY=x\r\n");
}

TEST(GeminiCli, ConfigFolderIsInHome) {
    TempHome home;
    EXPECT_EQ(*gemini_config_dir(), home.home() / ".gemini");
}

} // namespace
} // namespace kavrel::test
