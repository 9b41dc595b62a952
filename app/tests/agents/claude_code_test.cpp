// Claude Code: settings.json env block, onboarding flag, refusals, overrides and the status
// probe's own rules (the shared run and probe are in agent_table_test.cpp).
#include "agents/claude_code.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/agent_table.h"
#include "config/json_document.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

// Builds "model-1" up to "model-<count>" in order, so a test can tell from each value which
// position it came from; a count of zero or less gives an empty list.
std::vector<std::string> numbered_models(int count) {
    std::vector<std::string> models;
    for (int i = 1; i <= count; ++i) {
        models.push_back("model-" + std::to_string(i));
    }
    return models;
}

// Runs the same home four times with 6, 5, 1 and 24 models to show how the number of models
// decides which env keys exist and which model each one holds.
TEST(ClaudeCode, ModelSlotsFollowTheNumberOfModels) {
    TempHome home;
    fs::path settings = home.home() / ".claude" / "settings.json";
    // The user has already set a description and capabilities for the custom option, so the first
    // run shows that filling the slots keeps these two values.
    write_file(settings, R"({"env": {"ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION": "mine",
        "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES": "thinking"}})");

    // With six models, the first goes to ANTHROPIC_MODEL, the second to the opus slot, the fifth
    // to the fable name and the sixth to the custom option and its name.
    ASSERT_TRUE(configure_claude_code(numbered_models(6), TEST_API_KEY));
    Json env = read_json(settings)["env"];
    EXPECT_EQ(env["ANTHROPIC_MODEL"], "model-1");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "model-2");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"], "model-5");
    EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION"], "model-6");
    EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_NAME"], "model-6");
    EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION"], "mine");
    EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES"], "thinking");

    // Dropping to five models removes all four custom option keys, including the description and
    // capabilities the user wrote, because there is no sixth model left to describe.
    ASSERT_TRUE(configure_claude_code(numbered_models(5), TEST_API_KEY));
    env = read_json(settings)["env"];
    for (const char* key : {"ANTHROPIC_CUSTOM_MODEL_OPTION", "ANTHROPIC_CUSTOM_MODEL_OPTION_NAME",
                            "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION",
                            "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES"}) {
        EXPECT_FALSE(env.contains(key)) << key;
    }

    // A single model fills every main and default-family slot, names included, so no slot is left
    // pointing at a model from the earlier run.
    ASSERT_TRUE(configure_claude_code({"only-one"}, TEST_API_KEY));
    env = read_json(settings)["env"];
    for (const char* key :
         {"ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
          "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
          "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
          "ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"}) {
        EXPECT_EQ(env[key], "only-one") << key;
    }

    // Models beyond the sixth are not written anywhere: "model-6" appears in the text and
    // "model-7" through "model-24" do not.
    ASSERT_TRUE(configure_claude_code(numbered_models(24), TEST_API_KEY));
    std::string text = read_file(settings);
    // The quotes make each search match a whole string value, so for example a search for
    // "model-2" would not match inside "model-24".
    EXPECT_NE(text.find("\"model-6\""), std::string::npos);
    for (int i = 7; i <= 24; ++i) {
        EXPECT_EQ(text.find("\"model-" + std::to_string(i) + "\""), std::string::npos) << i;
    }
}

// In each case the run is refused, the settings bytes stay unchanged and the onboarding file is
// never created. Exactly one backup exists under "claude-code", so the settings file is copied
// before its content is judged.
TEST(ClaudeCode, UnusableSettingsAreRefusedAndLeftAlone) {
    struct Case {
        std::string content;
        std::string error_tail;
    };
    // An empty file counts as invalid JSON, not as an empty object. A leading byte order mark is
    // skipped before parsing, so "[1]" behind one is refused as a non-object and not as bad JSON.
    const std::vector<Case> cases = {
        {"[]", " is not a JSON object; refusing to overwrite it"},
        {"", " is not valid JSON; refusing to overwrite it: "},
        {"{\"env\": {", " is not valid JSON; refusing to overwrite it: "},
        {"\xEF\xBB\xBF[1]", " is not a JSON object; refusing to overwrite it"},
        {R"({"env": null})", "Claude settings env must be an object"},
        {R"({"env": "A=1"})", "Claude settings env must be an object"},
    };
    for (const auto& c : cases) {
        TempHome home;
        fs::path settings = home.home() / ".claude" / "settings.json";
        write_file(settings, c.content);
        auto result = configure_claude_code({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        EXPECT_NE(result.error().find(c.error_tail), std::string::npos) << result.error();
        // Only the tails that start with a space come right after the settings file's display
        // path. The env-shape errors do not name the file, so the prefix is checked only for the
        // other cases.
        if (c.error_tail.starts_with(" ")) {
            EXPECT_TRUE(result.error().starts_with(platform::display_path(settings)))
                << result.error();
        }
        EXPECT_EQ(read_file(settings), c.content);
        EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
        EXPECT_EQ(backup_count(home, "claude-code"), 1u);
    }
}

// Both leading byte order marks are dropped. The old ANTHROPIC_API_KEY is overwritten, while an
// unrelated env member such as HTTP_PROXY is kept as it was.
TEST(ClaudeCode, ByteOrderMarksAreDroppedOwnKeyIsBlankedAndOtherEnvMembersStay) {
    TempHome home;
    fs::path settings = home.home() / ".claude" / "settings.json";
    write_file(settings, "\xEF\xBB\xBF\xEF\xBB\xBF{\"env\":{\"ANTHROPIC_API_KEY\":\"old\","
                         "\"HTTP_PROXY\":\"http://p:1\"}}");
    ASSERT_TRUE(configure_claude_code({"m"}, TEST_API_KEY));
    std::string text = read_file(settings);
    // The file is rewritten with no byte order mark and with two-space indentation, opening
    // directly with the env object.
    EXPECT_TRUE(text.starts_with("{\n  \"env\": {")) << text;
    Json env = read_json(settings)["env"];
    // Set empty, so that a key exported in the shell is not sent to the service.
    EXPECT_EQ(env["ANTHROPIC_API_KEY"], "");
    EXPECT_EQ(env["HTTP_PROXY"], "http://p:1");
    // The API key goes into ANTHROPIC_AUTH_TOKEN, and the base URL is the service origin this
    // build was made for.
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], TEST_API_KEY);
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], SERVICE_ORIGIN);
}

// CLAUDE_CONFIG_DIR moves both files into that folder, .claude.json included. Nothing is created
// under the home.
TEST(ClaudeCode, ConfigDirOverride) {
    TempHome home;
    TempDir custom;
    home.set_env("CLAUDE_CONFIG_DIR", custom.path().string());
    EXPECT_EQ(*claude_config_dir(), custom.path());
    EXPECT_EQ(*claude_json_path(), custom.path() / ".claude.json");
    ASSERT_TRUE(configure_claude_code({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(custom.path() / "settings.json"));
    EXPECT_TRUE(fs::exists(custom.path() / ".claude.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));

    // An empty value counts as unset. By default .claude.json lies next to the .claude folder in
    // the home, not inside it.
    home.set_env("CLAUDE_CONFIG_DIR", "");
    EXPECT_EQ(*claude_config_dir(), home.home() / ".claude");
    EXPECT_EQ(*claude_json_path(), home.home() / ".claude.json");

    // A relative value is taken as given and is not resolved against the working directory.
    home.set_env("CLAUDE_CONFIG_DIR", "relative/claude");
    EXPECT_EQ(*claude_config_dir(), fs::path("relative/claude"));
    EXPECT_EQ(*claude_json_path(), fs::path("relative/claude/.claude.json"));
}

// A broken onboarding file does not fail the run: settings.json is still written, and the reason
// is added to the success message while the onboarding file keeps its bytes.
TEST(ClaudeCode, InvalidOnboardingFileIsLeftAloneAndNamedInTheMessage) {
    TempHome home;
    fs::path onboarding = home.home() / ".claude.json";
    write_file(onboarding, "{\"numStartups\": 3,");
    auto result = configure_claude_code({"m"}, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    // The expected parse error comes from parse_strict_json with byte order mark stripping on the
    // same bytes, so the test does not depend on the parser's exact wording.
    EXPECT_EQ(result->message,
              "Restart Claude Code (or start a new session) to use the new gateway. Onboarding "
              "was not updated: " +
                  platform::display_path(onboarding) +
                  " is not valid JSON; refusing to overwrite it: " +
                  parse_strict_json("{\"numStartups\": 3,", BomPolicy::strip).error());
    EXPECT_EQ(read_file(onboarding), "{\"numStartups\": 3,");
    EXPECT_TRUE(fs::exists(home.home() / ".claude" / "settings.json"));
    // The onboarding file's own backup is never reported.
    EXPECT_FALSE(result->backup_path.has_value());
}

// The onboarding file's backup cannot be made, so the file stays as it was, yet the run still
// succeeds. settings.json did not exist before the run and is still written.
TEST(ClaudeCode, OnboardingFileIsNotWrittenWhenItsBackupFails) {
    TempHome home;
    TempDir scratch;
    // A regular file where a folder is needed makes every path below it impossible to create.
    write_file(scratch.path() / "not-a-folder", "x");
    // The backup folder lives below the roaming folder, which cannot be created here.
    home.set_env("XDG_CONFIG_HOME", (scratch.path() / "not-a-folder" / "config").string());
    fs::path onboarding = home.home() / ".claude.json";
    write_file(onboarding, R"({"numStartups": 3})");
    auto result = configure_claude_code({"m"}, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->message.starts_with(
        "Restart Claude Code (or start a new session) to use the new gateway. Onboarding was "
        "not updated: backup of " +
        platform::display_path(onboarding) + " failed: create app data dir failed: "))
        << result->message;
    EXPECT_EQ(read_file(onboarding), R"({"numStartups": 3})");
    EXPECT_TRUE(fs::exists(home.home() / ".claude" / "settings.json"));
}

// A run that writes settings.json but cannot mark onboarding done in ~/.claude.json succeeds,
// and its result carries what was not done as a warning (told in its message too): which step,
// which file and why; and, when Claude Code saved the file by rename in the instant the run's
// rename replaced it (a file system that cannot swap), that this save is lost, with the copy of
// the file as the run read it. When it saved again in the instant the run's rename put the file
// back, that save is lost too, and the warning counts both.
TEST(ClaudeCode, OnboardingNotMarkedIsAWarningOfTheResult) {
    // Case 0 gives the onboarding file a JSON array, which the run refuses. Cases 1 and 2 give it
    // a valid object and let one or two saves by another program land in the middle of the run's
    // renames.
    for (int lost : {0, 1, 2}) {
        SCOPED_TRACE(lost == 0 ? "a file that is no JSON object"
                               : std::to_string(lost) + " saves of Claude Code's lost");
        TempHome home;
        home.clear_agent_overrides();
        const fs::path onboarding = home.home() / ".claude.json";
        // "[1, 2]" is valid JSON but not an object, so the refusal comes from the content and not
        // from a parse error.
        const std::string as_read = lost > 0 ? R"({"numStartups": 3})" : "[1, 2]";
        write_file(onboarding, as_read);
        AtomicWriteHooks hooks;
        int saves = 0;
        if (lost > 0) {
            // Claude Code's saves placed right before the run's renames over the file: the
            // change's, and the one putting the file back.
            hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
            // The hook runs just before each rename over a target. For the first `lost` calls on
            // the onboarding file, it writes a sibling temporary file and renames it over the
            // original, which is how the other program saves.
            hooks.after_last_look = [&](const fs::path& target) {
                if (target == onboarding && saves < lost) {
                    const fs::path own = home.home() / ".claude.json.tmp";
                    // The post-increment gives numStartups 4 to the first save and 5 to the
                    // second, so each lost save has content of its own and differs from as_read.
                    write_file(own, R"({"numStartups": )" + std::to_string(4 + saves++) + "}");
                    ASSERT_EQ(::rename(own.c_str(), onboarding.c_str()), 0);
                }
            };
        }
        const Models models = {"claude-sonnet-4"};
        const std::string key = TEST_API_KEY;
        const std::string no_token;
        auto result = run_configure(
            *find_agent("claude-code"),
            {.models = models, .api_key = key, .gateway_port = 0, .gateway_token = no_token},
            hooks);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(fs::exists(home.home() / ".claude" / "settings.json"));
        // Exactly one warning is expected: the settings file succeeded, and only the onboarding
        // step is reported.
        ASSERT_EQ(result->warnings.size(), 1u);
        const ConfigureWarning& warning = result->warnings.front();
        EXPECT_EQ(warning.kind, "onboardingNotUpdated");
        EXPECT_EQ(warning.file, platform::display_path(onboarding));
        // The warning text is "Onboarding was not updated: " followed by the cause, and the result
        // message ends with a space and then that same text.
        EXPECT_EQ(warning.text, "Onboarding was not updated: " + warning.cause);
        EXPECT_TRUE(result->message.ends_with(" " + warning.text)) << result->message;
        // In every case the file ends with the bytes the run first read, not with the other
        // program's last save.
        EXPECT_EQ(read_file(onboarding), as_read) << "the change is undone";
        if (lost == 0) {
            EXPECT_EQ(warning.cause, platform::display_path(onboarding) +
                                         " is not a JSON object; refusing to overwrite it");
            EXPECT_EQ(warning.lost, std::vector<std::string>());
            EXPECT_EQ(warning.kept_as, std::nullopt);
            continue;
        }
        EXPECT_EQ(saves, lost);
        // The lost list has one "save" entry per intercepted save: one entry for lost 1, two for
        // lost 2.
        EXPECT_EQ(warning.lost, std::vector<std::string>(static_cast<std::size_t>(lost), "save"));
        ASSERT_TRUE(warning.kept_as.has_value());
        EXPECT_EQ(read_file(*warning.kept_as), as_read);
        std::string cause = platform::display_path(onboarding) +
                            " kept changing while it was being configured (another program is "
                            "writing it); the version that program saved just as the app "
                            "replaced the file is lost";
        // A second lost save adds a second clause to the cause, naming the save made while the
        // file was being put back.
        if (lost == 2) {
            cause += "; the version that program saved just as the app put the file back is lost";
        }
        EXPECT_EQ(warning.cause, cause + ", and the file as the app read it is kept as " +
                                     *warning.kept_as + ". Close that program and try again.");
    }
}

// Claude Code rewrites ~/.claude.json while it runs. A rewrite between the read and the write is
// kept: the flag is set again on top of it, and the copy backed up is what was replaced.
TEST(ClaudeCode, OnboardingFileRewrittenMeanwhileKeepsTheRewrite) {
    // Calls mark_onboarding_complete directly with a hook that rewrites the file once, just before
    // the first replace. The flag must then be applied on top of the rewrite instead of over it.
    TempHome home;
    fs::path onboarding = home.home() / ".claude.json";
    write_file(onboarding, R"({"numStartups": 3})");
    const std::string rewritten = R"({"numStartups": 4, "projects": {"/src/app": {}}})";
    int rewrites = 0;
    AtomicWriteHooks hooks;
    // Only the first call rewrites the file. The count of 2 at the end shows a second attempt,
    // which no longer finds a change, so that attempt goes through.
    hooks.before_replace = [&](const fs::path&, const fs::path&) -> Status {
        if (rewrites++ == 0) {
            write_file(onboarding, rewritten);
        }
        return {};
    };
    // A run record that holds only the agent id is enough for the onboarding step on its own.
    ConfigureRun run{.agent_id = "claude-code"};
    ASSERT_TRUE(claude_code::mark_onboarding_complete(run, onboarding, hooks));
    Json written = read_json(onboarding);
    EXPECT_EQ(written["numStartups"], 4);
    EXPECT_TRUE(written["projects"].contains("/src/app"));
    EXPECT_EQ(written["hasCompletedOnboarding"], true);
    EXPECT_EQ(rewrites, 2);
    // Backup contents are collected as a set, so neither the file names nor the order inside the
    // backup folder matters; index.txt is skipped, as in backup_count.
    std::set<std::string> copies;
    for (const auto& entry :
         fs::recursive_directory_iterator(home.app_data() / "backups" / "claude-code")) {
        if (entry.is_regular_file() && entry.path().filename() != "index.txt") {
            copies.insert(read_file(entry.path()));
        }
    }
    // Both the original and the rewritten content were backed up, so each version that got
    // replaced can be recovered.
    EXPECT_EQ(copies, (std::set<std::string>{R"({"numStartups": 3})", rewritten}));
}

// Makes settings.json a symlink to a file outside the folder, then gives the folder another owner.
// The run must refuse before writing through the link, and the linked file keeps its bytes.
TEST(ClaudeCode, AFolderOfAnotherUserIsNotWrittenIn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's folder needs root to make (CI runs as root)";
    }
    TempHome home;
    const fs::path dir = home.home() / ".claude";
    const fs::path victim = home.home() / "notes.json";
    write_file(victim, "{\"mine\": true}\n");
    fs::create_directories(dir);
    fs::create_symlink(victim, dir / "settings.json");
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto result = configure_claude_code({"m"}, TEST_API_KEY);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refusing to write " + platform::display_path(dir / "settings.json") +
                                  ": the folder " + platform::display_path(dir) +
                                  " belongs to another user");
    EXPECT_EQ(read_file(victim), "{\"mine\": true}\n");
}

TEST(ClaudeCode, SettingsWriteFailureIsReported) {
    TempHome home;
    TempDir scratch;
    // Uses a symlink whose target can never be created. The failure surfaces while the link is
    // resolved, and the onboarding file is never created, so a settings failure stops the run
    // before the onboarding step.
    make_unwritable(home.home() / ".claude" / "settings.json", scratch);
    auto result = configure_claude_code({"m"}, TEST_API_KEY);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("resolve symlink ")) << result.error();
    EXPECT_FALSE(fs::exists(home.home() / ".claude.json"));
}

TEST(ClaudeCode, StatusProbe) {
    TempHome home;
    TempDir empty_path;
    // PATH points at an empty folder and the config override is cleared, so at first only files
    // this test makes can be found.
    home.set_env("PATH", empty_path.path().string());
    home.set_env("CLAUDE_CONFIG_DIR", std::nullopt);

    // A "claude" on PATH that belongs to the desktop app does not count; the tool's own does, and
    // so does the one in its fixed install folder.
    make_executable(empty_path.path() / "AnthropicClaude" / "claude");
    // Each PATH change replaces the whole variable, so only the one named folder is searched.
    home.set_env("PATH", (empty_path.path() / "AnthropicClaude").string());
    EXPECT_FALSE(detect_claude_code().installed);
    make_executable(empty_path.path() / "bin" / "claude");
    home.set_env("PATH", (empty_path.path() / "bin").string());
    EXPECT_TRUE(detect_claude_code().installed);
    home.set_env("PATH", empty_path.path().string());
    // With PATH empty again, the executable in the fixed location under .claude/local is found
    // without any PATH entry.
    make_executable(home.home() / ".claude" / "local" / "claude");
    EXPECT_TRUE(detect_claude_code().installed);

    // The folder alone counts as installed; the host named anywhere counts as configured.
    fs::remove_all(home.home() / ".claude");
    write_file(home.home() / ".claude" / "settings.json",
               "{\"note\": \"see " + service_host() + "\"}");
    AgentStatus status = detect_claude_code();
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.configured);
    const std::string host = service_host();
    // The host is still present in the bytes, but the file is not valid JSON, and the probe
    // reports not configured. A match in a file it cannot parse is therefore not enough.
    write_file(home.home() / ".claude" / "settings.json", "\xFF" + host);
    EXPECT_FALSE(detect_claude_code().configured);
}

} // namespace
} // namespace kavrel::test
