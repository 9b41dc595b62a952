// Claude Desktop: deployment mode in every user-data config, the library entry and index, the
// folder rules, refusals, the transaction and the status probe's own rules (the shared run and
// probe are in agent_table_test.cpp).
#include "agents/claude_desktop.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "lib/json.h"

namespace kavrel::test {
namespace {

// The entry's file name inside configLibrary is the entry id plus ".json".
const std::string ENTRY_FILE = std::string(CLAUDE_DESKTOP_ENTRY_ID) + ".json";

// A temporary home with the user-data override cleared and the app already installed. Its
// accessors name the three config locations, the library folder, the entry file and _meta.json.
struct DesktopHome {
    TempHome home;
    DesktopHome() {
        home.set_env("CLAUDE_USER_DATA_DIR", std::nullopt);
        install();
    }
    // Places an executable under a versioned app folder, which the probe and the run accept as an
    // installed app.
    void install() { write_executable(home.local() / "AnthropicClaude" / "app-1.2" / "claude"); }
    fs::path roaming_config() const {
        return home.roaming() / "Claude" / "claude_desktop_config.json";
    }
    fs::path local_config() const {
        return home.local() / "Claude-Data" / "claude_desktop_config.json";
    }
    fs::path profile_config() const {
        return home.local() / "Claude-3p" / "claude_desktop_config.json";
    }
    fs::path library() const { return home.local() / "Claude-3p" / "configLibrary"; }
    fs::path entry() const { return library() / ENTRY_FILE; }
    fs::path meta() const { return library() / "_meta.json"; }
};

// Two models by default, with the fixed gateway port and the test token.
Result<ConfigureResult> run(const std::vector<std::string>& models = {"claude-opus-4", "gpt-5"}) {
    return configure_claude_desktop(models, GATEWAY_PORT, TEST_GATEWAY_TOKEN);
}

// The local user-data config is left out here because it exists only when its folder does.
void expect_all_golden(const DesktopHome& h, const std::string& dir) {
    expect_golden(h.roaming_config(), dir + "/roaming_config.json");
    expect_golden(h.profile_config(), dir + "/profile_config.json");
    expect_golden(h.entry(), dir + "/entry.json");
    expect_golden(h.meta(), dir + "/meta.json");
}

// In an empty home only the roaming fallback is written, and the local user-data folder is not
// created.
TEST(ClaudeDesktop, EmptyHomeLeavesTheLocalUserDataFolderAlone) {
    DesktopHome h;
    ASSERT_TRUE(run());
    EXPECT_FALSE(fs::exists(h.local_config()));
}

// Each file has content before the run. The reported backup is the roaming config's original, and
// a second identical run gives the same four goldens, so repeating the run changes nothing.
TEST(ClaudeDesktop, RichFilesKeepEverythingElse) {
    DesktopHome h;
    place_golden("claude_desktop/rich/roaming_config.before.json", h.roaming_config());
    place_golden("claude_desktop/rich/local_config.before.json", h.local_config());
    place_golden("claude_desktop/rich/entry.before.json", h.entry());
    place_golden("claude_desktop/rich/meta.before.json", h.meta());
    auto result = run({"claude-opus-4", "gpt-5", "glm-4.6"});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path),
              golden("claude_desktop/rich/roaming_config.before.json"));
    expect_all_golden(h, "claude_desktop/rich");
    expect_golden(h.local_config(), "claude_desktop/rich/local_config.json");
    // Four copies, one per file that existed before the run. The profile config did not exist, so
    // it adds none.
    EXPECT_EQ(backup_count(h.home, "claude-desktop"), 4u);

    ASSERT_TRUE(run({"claude-opus-4", "gpt-5", "glm-4.6"}));
    expect_all_golden(h, "claude_desktop/rich");
    expect_golden(h.local_config(), "claude_desktop/rich/local_config.json");
}

TEST(ClaudeDesktop, NotInstalledTouchesNothing) {
    TempHome home;
    home.set_env("CLAUDE_USER_DATA_DIR", std::nullopt);
    auto result = configure_claude_desktop({"m"}, GATEWAY_PORT, TEST_GATEWAY_TOKEN);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Claude Desktop is not installed; install it first");
    EXPECT_FALSE(fs::exists(home.local() / "Claude-3p"));
    EXPECT_FALSE(fs::exists(home.roaming() / "Claude"));
    EXPECT_EQ(backup_count(home, "claude-desktop"), 0u);
    EXPECT_FALSE(detect_claude_desktop().installed);
}

TEST(ClaudeDesktop, UserDataFolders) {
    DesktopHome h;
    // Nothing exists: the roaming folder is the fallback.
    EXPECT_EQ(*claude_user_data_dirs(), std::vector<fs::path>{h.home.roaming() / "Claude"});

    // A packaged install: its roaming folder becomes the fallback; a file named like a package
    // and a later package folder are passed over.
    fs::path packages = h.home.local() / "Packages";
    write_file(packages / "claude_file", "");
    fs::create_directories(packages / "CLAUDE_pzs8sxrjxfjjc");
    // The packaged fallback lies under that package folder and is returned even though it does not
    // exist yet.
    fs::path packaged = packages / "CLAUDE_pzs8sxrjxfjjc" / "LocalCache" / "Roaming" / "Claude";
    EXPECT_EQ(*claude_user_data_dirs(), std::vector<fs::path>{packaged});

    // Existing candidates are all taken, roaming first.
    fs::create_directories(h.home.roaming() / "Claude");
    fs::create_directories(h.home.local() / "Claude-Data");
    EXPECT_EQ(*claude_user_data_dirs(),
              (std::vector<fs::path>{h.home.roaming() / "Claude", h.home.local() / "Claude-Data"}));
    // Each existing folder gets a file holding only deploymentMode. The packaged fallback is not
    // in the list, so it is not written.
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(h.roaming_config()), "{\n  \"deploymentMode\": \"3p\"\n}\n");
    EXPECT_EQ(read_file(h.local_config()), "{\n  \"deploymentMode\": \"3p\"\n}\n");
    EXPECT_FALSE(fs::exists(packaged));

    // The override is the only folder, as given, and created when written.
    TempDir custom;
    fs::path override_dir = custom.path() / "not-yet";
    h.home.set_env("CLAUDE_USER_DATA_DIR", override_dir.string());
    EXPECT_EQ(*claude_user_data_dirs(), std::vector<fs::path>{override_dir});
    ASSERT_TRUE(run());
    EXPECT_EQ(read_file(override_dir / "claude_desktop_config.json"),
              "{\n  \"deploymentMode\": \"3p\"\n}\n");
    h.home.set_env("CLAUDE_USER_DATA_DIR", "relative/claude");
    EXPECT_EQ(*claude_user_data_dirs(), std::vector<fs::path>{fs::path("relative/claude")});
    // An empty value counts as unset, which brings back the two existing folders.
    h.home.set_env("CLAUDE_USER_DATA_DIR", "");
    EXPECT_EQ(claude_user_data_dirs()->size(), 2u);
}

TEST(ClaudeDesktop, UnusableFilesAreRefusedBeforeAnyWrite) {
    struct Case {
        std::string config;
        std::string meta;
        std::string error_tail;
    };
    // A leading byte order mark is not skipped for this config file, so the first case is refused
    // as invalid JSON.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{}", "{}", " is not valid JSON; refusing to overwrite it: "},
        {"[]", "{}", " must contain a JSON object"},
        {"{}", "{\"entries\": {}}", "Claude configLibrary _meta.json entries must be an array"},
        {"{}", "{\"entries\": null}", "Claude configLibrary _meta.json entries must be an array"},
        {"{}", "\"meta\"", " must contain a JSON object"},
    };
    // In every case neither the profile config nor the entry is created, and both files keep their
    // bytes.
    for (const auto& c : cases) {
        DesktopHome h;
        write_file(h.roaming_config(), c.config);
        write_file(h.meta(), c.meta);
        auto result = run();
        ASSERT_FALSE(result) << c.config << " / " << c.meta;
        EXPECT_TRUE(result.error().ends_with(c.error_tail) ||
                    result.error().find(c.error_tail) != std::string::npos)
            << result.error();
        EXPECT_EQ(read_file(h.roaming_config()), c.config);
        EXPECT_EQ(read_file(h.meta()), c.meta);
        EXPECT_FALSE(fs::exists(h.profile_config()));
        EXPECT_FALSE(fs::exists(h.entry()));
        // A refusal of "_meta.json" comes after the library folder was made and the files
        // were backed up; both stay.
        if (c.config == "{}") {
            EXPECT_TRUE(fs::is_directory(h.library()));
            // Two copies: the roaming config and _meta.json, the only files that existed before
            // the run.
            EXPECT_EQ(backup_count(h.home, "claude-desktop"), 2u);
        }
    }
}

TEST(ClaudeDesktop, FailedLaterWritePutsEveryFileBack) {
    DesktopHome h;
    TempDir scratch;
    place_golden("claude_desktop/rich/roaming_config.before.json", h.roaming_config());
    place_golden("claude_desktop/rich/entry.before.json", h.entry());
    // The roaming config and the entry are written before _meta.json fails. Both must go back to
    // their original bytes, and the profile config must not remain.
    make_unwritable(h.meta(), scratch);
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("resolve symlink ")) << result.error();
    EXPECT_EQ(read_file(h.roaming_config()),
              golden("claude_desktop/rich/roaming_config.before.json"));
    EXPECT_EQ(read_file(h.entry()), golden("claude_desktop/rich/entry.before.json"));
    EXPECT_FALSE(fs::exists(h.profile_config()));
}

TEST(ClaudeDesktop, StatusProbe) {
    DesktopHome h;
    ASSERT_TRUE(run());
    EXPECT_TRUE(detect_claude_desktop().configured);

    // Another applied entry, or an unreadable entry file, is not ours.
    std::string meta = read_file(h.meta());
    write_file(h.meta(), R"({"appliedId": "other", "entries": []})");
    EXPECT_FALSE(detect_claude_desktop().configured);
    // _meta.json is put back as the run wrote it, so only the entry file is at fault in the next
    // two checks.
    write_file(h.meta(), meta);
    write_file(h.entry(), "{");
    EXPECT_FALSE(detect_claude_desktop().configured);
    fs::remove(h.entry());
    EXPECT_FALSE(detect_claude_desktop().configured);

    // A packaged install alone counts as installed.
    fs::remove_all(h.home.local() / "AnthropicClaude");
    EXPECT_FALSE(detect_claude_desktop().installed);
    // A folder under Packages alone counts, with no executable present.
    fs::create_directories(h.home.local() / "Packages" / "Claude_abc");
    EXPECT_TRUE(detect_claude_desktop().installed);
}

} // namespace
} // namespace kavrel::test
