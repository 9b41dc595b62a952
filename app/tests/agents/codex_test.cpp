// Codex: config.toml provider, the profile files beside it, auth.json sign-in switch, refusals,
// the Codex home override, backups and the undo of every file when config.toml cannot be written.
#include "agents/codex.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/agent_table.h"
#include "lib/json.h"
#include "support/child_runs.h"
#include "support/name_flood.h"
#include "support/no_access_override.h"
#include "support/ready_child.h"
#include "support/time_scale.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

struct CodexHome {
    TempHome home;
    CodexHome() { home.set_env("CODEX_HOME", std::nullopt); }
    fs::path dir() const { return home.home() / ".codex"; }
    fs::path config() const { return dir() / "config.toml"; }
    fs::path auth() const { return dir() / "auth.json"; }
    fs::path profile(const std::string& name) const { return dir() / (name + ".config.toml"); }
};

// What `codex --profile kavrelon-N` layers over config.toml.
std::string profile_text(const std::string& model) {
    return "model = \"" + model + "\"\nmodel_provider = \"kavrelon\"\n";
}

// Each chosen model has its numbered profile file, and no other numbered profile file is left.
void expect_profiles(const CodexHome& h, const std::vector<std::string>& models) {
    for (std::size_t n = 1; n <= models.size(); ++n) {
        fs::path path = h.profile("kavrelon-" + std::to_string(n));
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(read_file(path), profile_text(models[n - 1])) << path;
    }
    EXPECT_FALSE(fs::exists(h.profile("kavrelon-" + std::to_string(models.size() + 1))));
}

TEST(Codex, EachModelHasItsProfileFile) {
    CodexHome h;
    const std::vector<std::string> models = {"gpt-5-codex", "claude-sonnet-4", "glm-4.6"};
    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    expect_profiles(h, models);
    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    expect_profiles(h, models);
}

TEST(Codex, RichFilesKeepEverythingElse) {
    CodexHome h;
    place_golden("codex/rich/config.before.toml", h.config());
    place_golden("codex/rich/auth.before.json", h.auth());
    // Profile files of an earlier run, and two of the user's own beside them.
    write_file(h.profile("kavrelon-1"), "model = \"old-1\"\n");
    write_file(h.profile("kavrelon-3"), "model = \"old-3\"\n");
    write_file(h.profile("kavrelon"), "model = \"hand-made\"\n");
    write_file(h.profile("deep"), "model = \"o3\"\n");
    // Two models where five numbered profiles were: the legacy tables all go, as does the third
    // profile file.
    const std::vector<std::string> models = {"gpt-5-codex", "o4-mini"};
    auto result = configure_codex(models, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path), golden("codex/rich/config.before.toml"));
    expect_golden(h.config(), "codex/rich/config.after.toml");
    expect_golden(h.auth(), "codex/rich/auth.after.json");
    expect_profiles(h, models);
    EXPECT_FALSE(fs::exists(h.profile("kavrelon-3")));
    EXPECT_EQ(read_file(h.profile("kavrelon")), "model = \"hand-made\"\n");
    EXPECT_EQ(read_file(h.profile("deep")), "model = \"o3\"\n");
    // The replaced and the deleted profile file were backed up like the other two.
    fs::path backups = h.home.app_data() / "backups" / "codex";
    const std::size_t stamp = std::string_view("YYYYMMDD-HHMMSS-mmm-").size();
    std::map<std::string, std::string> copies; // by the name of the file copied
    for (const auto& entry : fs::recursive_directory_iterator(backups)) {
        if (entry.is_regular_file() && entry.path().filename() != "index.txt") {
            copies[entry.path().filename().string().substr(stamp)] = read_file(entry.path());
        }
    }
    EXPECT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies["kavrelon-1.config.toml"], "model = \"old-1\"\n");
    EXPECT_EQ(copies["kavrelon-3.config.toml"], "model = \"old-3\"\n");
    EXPECT_EQ(copies["auth.json"], golden("codex/rich/auth.before.json"));

    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    expect_golden(h.config(), "codex/rich/config.after.toml");
    expect_golden(h.auth(), "codex/rich/auth.after.json");
    expect_profiles(h, models);
}

TEST(Codex, EveryLegacyProfileTableNamedAsItsOwnGoes) {
    struct Case {
        std::string before;
        std::string kept; // the profiles part of config.toml afterwards; empty: none at all
    };
    const std::vector<Case> cases = {
        {"[profiles.kavrelon-1]\nmodel = \"a\"\n", ""},
        {"[profiles]\n\n[profiles.kavrelon-2]\nmodel = \"a\"\n", ""},
        {"[profiles]\n", "[profiles]\n"},
        {"profiles.kavrelon-1.model = \"a\"\nprofiles.mine.model = \"b\"\n",
         "profiles.mine.model = \"b\"\n"},
        {"[profiles.kavrelon-7]\nmodel = \"a\"\n\n[profiles.kavrelon]\nmodel = \"b\"\n",
         "[profiles.kavrelon]\nmodel = \"b\"\n"},
        // Every profile whose name starts with "kavrelon-" is the app's, numbered or not; a name
        // that only begins with the letters is the user's.
        {"[profiles.kavrelon-24]\nmodel = \"a\"\n\n[profiles.kavrelon-old]\nmodel = \"b\"\n"
         "\n[profiles.kavrelon-25]\nmodel = \"c\"\n\n[profiles.kavrelonish]\nmodel = \"d\"\n",
         "[profiles.kavrelonish]\nmodel = \"d\"\n"},
    };
    for (const auto& c : cases) {
        CodexHome h;
        write_file(h.config(), c.before);
        ASSERT_TRUE(configure_codex({"m"}, TEST_API_KEY)) << c.before;
        std::string text = read_file(h.config());
        for (const char* own : {"kavrelon-1]", "kavrelon-1.", "kavrelon-2]", "kavrelon-7]",
                                "kavrelon-24]", "kavrelon-old]", "kavrelon-25]"}) {
            EXPECT_EQ(text.find(own), std::string::npos) << text;
        }
        if (c.kept.empty()) {
            EXPECT_EQ(text.find("profiles"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.kept), std::string::npos) << text;
        }
        expect_profiles(h, {"m"});
    }
}

TEST(Codex, FewerModelsRemoveTheirProfiles) {
    CodexHome h;
    ASSERT_TRUE(configure_codex({"a", "b", "c"}, TEST_API_KEY));
    expect_profiles(h, {"a", "b", "c"});
    ASSERT_TRUE(configure_codex({"z"}, TEST_API_KEY));
    expect_profiles(h, {"z"});
    EXPECT_FALSE(fs::exists(h.profile("kavrelon-3")));
}

// Only the profile files the app writes, kavrelon-1 to kavrelon-24, are its own: a file of
// another name that begins so, or a link there, is the user's and stays as it is, neither read nor
// backed up. A profile file of an earlier run goes (backed up).
TEST(Codex, OnlyItsOwnNumberedProfileFilesAreTouched) {
    CodexHome h;
    write_file(h.profile("kavrelon-2"), "model = \"earlier run\"\n");
    const std::map<std::string, std::string> users = {
        {"kavrelon-abc", "model = \"abc\"\n"}, {"kavrelon-30", "model = \"thirty\"\n"},
        {"kavrelon-", "model = \"dash\"\n"},   {"kavrelon-02", "model = \"zero two\"\n"},
        {"kavrelon-25", "model = \"25\"\n"},   {"deep", "model = \"deep\"\n"},
    };
    for (const auto& [name, text] : users) {
        write_file(h.profile(name), text);
    }
    fs::create_symlink(h.profile("deep"), h.profile("kavrelon-work"));
    auto result = configure_codex({"gpt-5"}, TEST_API_KEY);
    ASSERT_TRUE(result) << result.error();
    expect_profiles(h, {"gpt-5"});
    EXPECT_FALSE(fs::exists(h.profile("kavrelon-2")));
    for (const auto& [name, text] : users) {
        EXPECT_EQ(read_file(h.profile(name)), text) << name;
    }
    EXPECT_TRUE(fs::is_symlink(h.profile("kavrelon-work")));
    std::set<std::string> copied; // the names of the files copied
    for (const auto& entry : fs::recursive_directory_iterator(h.home.app_data() / "backups")) {
        if (entry.is_regular_file() && entry.path().filename() != BACKUP_INDEX_NAME) {
            copied.insert(*backed_up_name(entry.path().filename().string()));
        }
    }
    EXPECT_EQ(copied, (std::set<std::string>{"kavrelon-2.config.toml"}));
}

// The disk fills up while the first copy of config.toml is written: the run fails, saying so, and
// that copy is never taken for the file's first one. Once there is room again, the next run
// copies the file as it still is, and that copy stays however many runs and edits follow.
TEST(Codex, AFullDiskNeverCostsTheFileAsItWasFirst) {
    CodexHome h;
    const fs::path small = h.home.home() / "small-disk";
    auto report = run_on_own_tmpfs(small, "2m", [&]() -> std::string {
        std::string failures;
        platform::env_set("HOME", small.string());
        const fs::path config = small / ".codex" / "config.toml";
        std::string original = "# Codex settings kept by hand\nmodel = \"o3\"\n";
        while (original.size() < 3400) {
            original += "[projects.\"/home/me/project-" + std::to_string(original.size()) +
                        "\"]\ntrust_level = \"trusted\"\n";
        }
        write_file(config, original);
        const fs::path filler = fill_file_system(small, 4096);
        if (filler.empty()) {
            return std::string("could not fill the file system up to 4 KiB free\n");
        }
        auto full = configure_codex({"gpt-5"}, TEST_API_KEY);
        const std::string said = "backup of " + config.string() + " failed: ";
        if (full) {
            failures += "a run on a full disk succeeded\n";
        } else if (!full.error().starts_with(said) ||
                   full.error().find("No space left on device") == std::string::npos) {
            failures += "a run on a full disk said: " + full.error() + "\n";
        }
        if (read_file(config) != original) {
            failures += "a run on a full disk changed config.toml\n";
        }
        fs::remove(filler);
        for (int edit = 0; edit <= 11; ++edit) {
            if (edit > 0) {
                write_file(config, read_file(config) + "# edit " + std::to_string(edit) + "\n");
            }
            if (auto run = configure_codex({"gpt-5"}, TEST_API_KEY); !run) {
                failures += "run " + std::to_string(edit) + ": " + run.error() + "\n";
            }
        }
        bool kept = false;
        for (const auto& entry :
             fs::recursive_directory_iterator(small / ".config" / "Kavrelon Desktop")) {
            kept = kept || (entry.is_regular_file() && read_file(entry.path()) == original);
        }
        if (!kept) {
            failures += "config.toml as it was before the first change is in no backup\n";
        }
        return failures;
    });
    if (!report.skipped.empty()) {
        GTEST_SKIP() << "skipped: " << report.skipped;
    }
    EXPECT_EQ(report.text, "");
}

TEST(Codex, ManyProfilesDoNotCrowdOutTheConfigBackup) {
    // The backup folder keeps the newest copies only; a run with 24 profile files must still keep
    // its own copy of config.toml.
    CodexHome h;
    std::vector<std::string> models;
    for (int i = 1; i <= 24; ++i) {
        models.push_back("model-" + std::to_string(i));
    }
    ASSERT_TRUE(configure_codex(models, TEST_API_KEY));
    std::string first = read_file(h.config());
    auto again = configure_codex(models, TEST_API_KEY);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(again->backup_path.has_value());
    ASSERT_TRUE(fs::exists(*again->backup_path));
    EXPECT_EQ(read_file(*again->backup_path), first);
    expect_profiles(h, models);
}

TEST(Codex, UnusableFilesAreRefusedAndNothingIsWritten) {
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> auth;
        std::string error_start; // "@" stands for the file's display text
    };
    const std::vector<Case> cases = {
        {"model = ", std::nullopt, "@config is not valid TOML; refusing to overwrite it: "},
        {"model_providers = { a = 1 }", std::nullopt,
         "@config: model_providers must be a table; refusing to overwrite it"},
        {"model_providers = 3", std::nullopt,
         "@config: model_providers must be a table; refusing to overwrite it"},
        {"profiles = \"none\"", std::nullopt,
         "@config: profiles must be a table; refusing to overwrite it"},
        {"[[profiles]]\nmodel = \"x\"", std::nullopt,
         "@config: profiles must be a table; refusing to overwrite it"},
        {std::nullopt, "[]", "@auth is not a JSON object"},
        {std::nullopt, "{\"tokens\": ", "@auth is not valid JSON; refusing to overwrite it: "},
        {std::nullopt, "\xEF\xBB\xBF{}", "@auth is not valid JSON; refusing to overwrite it: "},
        // The config file is checked first.
        {"x = = 1", "[]", "@config is not valid TOML; refusing to overwrite it: "},
    };
    for (const auto& c : cases) {
        CodexHome h;
        if (c.config) {
            write_file(h.config(), *c.config);
        }
        if (c.auth) {
            write_file(h.auth(), *c.auth);
        }
        auto result = configure_codex({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.error_start;
        std::string expected = c.error_start;
        replace_all(expected, "@config", platform::display_path(h.config()));
        replace_all(expected, "@auth", platform::display_path(h.auth()));
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        EXPECT_EQ(fs::exists(h.config()), c.config.has_value());
        EXPECT_EQ(fs::exists(h.auth()), c.auth.has_value());
        if (c.config) {
            EXPECT_EQ(read_file(h.config()), *c.config);
        }
        if (c.auth) {
            EXPECT_EQ(read_file(h.auth()), *c.auth);
        }
    }
}

// Another program (a real one, kavrel-other-program) that adds lines "# line N" to a file: on
// request (`step`), or on its own as fast as its pause allows until `finish`.
class OtherProgram {
public:
    OtherProgram(const fs::path& file, const std::string& mode,
                 std::vector<std::string> options = {}) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> all = {KAVREL_OTHER_PROGRAM, file.string(), mode};
        all.insert(all.end(), options.begin(), options.end());
        m_pid = test::start_program(all, to_child[0], from_child[1]);
        if (m_pid < 0) {
            throw std::runtime_error("cannot start " + all[0]);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to = to_child[1];
        m_from = from_child[0];
    }
    ~OtherProgram() { finish(); }

    // One line added, waited for.
    void step() {
        command('s', "ok");
        ++m_steps;
    }
    int steps() const { return m_steps; }
    // Holds its changes (the file is whole until `resume`).
    void pause() { command('p', "paused"); }
    void resume() { command('r', ""); }
    // Ends it; answers the number of lines it added.
    long finish() {
        if (m_pid > 0) {
            ::close(m_to);
            std::string last = next_line();
            ::waitpid(m_pid, nullptr, 0);
            ::close(m_from);
            m_pid = -1;
            m_lines = last.starts_with("lines ") ? std::stol(last.substr(6)) : -1;
        }
        return m_lines;
    }

private:
    void command(char letter, std::string_view expected) {
        ASSERT_EQ(::write(m_to, &letter, 1), 1);
        if (!expected.empty()) {
            ASSERT_EQ(next_line(), expected);
        }
    }
    std::string next_line() {
        std::string line;
        char c = 0;
        while (::read(m_from, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    int m_steps = 0;
    long m_lines = -1;
};

// The "# line N" lines of a text, checked to be 1, 2, ... in order (the first one out of place
// fails the test); answers how many there are.
long ordered_lines(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    long seen = 0;
    bool in_order = true;
    while (std::getline(lines, line)) {
        if (line.starts_with("# line ")) {
            ++seen;
            if (in_order && line != "# line " + std::to_string(seen)) {
                ADD_FAILURE() << "\"" << line << "\" where \"# line " << seen << "\" belongs";
                in_order = false;
            }
        }
    }
    return seen;
}

// Configures Codex for "gpt-5" with the test key and no gateway token, through `hooks`.
Result<ConfigureResult> configure_gpt5(const AtomicWriteHooks& hooks) {
    const Models models = {"gpt-5"};
    const std::string key = TEST_API_KEY;
    const std::string no_token;
    return run_configure(
        *find_agent("codex"),
        {.models = models, .api_key = key, .gateway_port = GATEWAY_PORT, .gateway_token = no_token},
        hooks);
}

// The copy a refusal names after `prefix`, which it begins with, before the sentence that ends
// every such refusal; empty (and a failure recorded) when the text is not of that form.
std::string named_copy(const std::string& error, const std::string& prefix) {
    const std::string suffix = ". Close that program and try again.";
    if (!error.starts_with(prefix) || !error.ends_with(suffix) ||
        error.size() < prefix.size() + suffix.size()) {
        ADD_FAILURE() << error;
        return {};
    }
    return error.substr(prefix.size(), error.size() - prefix.size() - suffix.size());
}

TEST(Codex, AConfigFileChangedByAnotherProgramLosesNothing) {
    for (bool every_time : {false, true}) {
        SCOPED_TRACE(every_time ? "changed before every write" : "changed before the first write");
        CodexHome h;
        write_file(h.config(), "model = \"o3\"\n");
        write_file(h.auth(), "{\"OPENAI_API_KEY\": \"sk-own\"}\n");
        OtherProgram other(h.config(), "append", {"--steps"});
        AtomicWriteHooks hooks;
        hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
            if (target == h.config() && (every_time || other.steps() == 0)) {
                other.step();
            }
            return {};
        };
        auto result = configure_gpt5(hooks);
        const std::string config = read_file(h.config());
        EXPECT_EQ(ordered_lines(config), other.steps()) << config;
        if (every_time) {
            ASSERT_FALSE(result);
            EXPECT_EQ(other.steps(), MAX_EDIT_ATTEMPTS);
            EXPECT_EQ(result.error(),
                      platform::display_path(h.config()) +
                          " kept changing while it was being configured (another program is "
                          "writing it); nothing was changed. Close that program and try again.");
            EXPECT_EQ(read_file(h.auth()), "{\"OPENAI_API_KEY\": \"sk-own\"}\n");
            EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
            EXPECT_EQ(config.find("kavrelon"), std::string::npos);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(other.steps(), 1);
            EXPECT_NE(config.find("[model_providers.kavrelon]"), std::string::npos) << config;
            // The copy named is the file the run replaced, with the other program's line.
            ASSERT_TRUE(result->backup_path);
            EXPECT_EQ(read_file(*result->backup_path), "model = \"o3\"\n# line 1\n");
        }
    }
}

// On a file system that can neither swap two names (FUSE) nor give a file a second name, the new
// config.toml takes the old one's place by a plain rename, which drops the old file at once. A
// program that rewrites the file in place right after (while auth.json is written): the run is not
// done, says so and names the copy of the file as it read it, and nothing the other program wrote
// is lost.
TEST(Codex, OnAFileSystemThatCannotSwapAWriteOverTheNewFileIsNotDone) {
    CodexHome h;
    const std::string config = "model = \"o3\"\n";
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
    write_file(h.config(), config);
    write_file(h.auth(), auth);
    // auth.json is written first, config.toml last.
    OtherProgram other(h.auth(), "in-place", {"--steps"});
    AtomicWriteHooks hooks;
    hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
    hooks.link = [](const fs::path&, const fs::path&) -> Status {
        return fail("Operation not permitted");
    };
    hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
        if (target == h.config() && other.steps() == 0) {
            other.step();
        }
        return {};
    };
    auto result = configure_gpt5(hooks);
    ASSERT_EQ(other.steps(), 1);
    ASSERT_FALSE(result);
    const std::string prefix = platform::display_path(h.auth()) +
                               " kept changing while it was being configured (another program is "
                               "writing it); it now holds what that program wrote, and the file "
                               "as the app read it is kept as ";
    const std::string copy = named_copy(result.error(), prefix);
    EXPECT_EQ(read_file(copy), auth);
    const std::string now = read_file(h.auth());
    EXPECT_TRUE(now.ends_with("# line 1\n")) << "the other program's version is there: " << now;
    EXPECT_EQ(read_file(h.config()), config) << "the run's other changes are undone";
    EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
}

// On a file system that cannot swap (FUSE), another program saves config.toml by renaming a new
// version of its own over it just before the run's rename. Once the old file has its second name
// (or, where the file system cannot link either, once it has held still), the last look before
// the rename finds the save: it is not replaced, and the run makes its change again on top of it.
// After that last look, the rename replaces the save: the run is refused and says that the version
// is lost, and nothing of the run stays.
TEST(Codex, OnAFileSystemThatCannotSwapASaveByRenameIsNeverReplacedUnsaid) {
    struct Case {
        std::string name;
        bool can_link;
        bool after_last_look; // the save comes after the last look, right before the rename
    };
    for (const auto& c : std::vector<Case>{
             {"before the last look, with hard links", true, false},
             {"before the last look, without hard links", false, false},
             {"after the last look, with hard links", true, true},
             {"after the last look, without hard links", false, true},
         }) {
        SCOPED_TRACE(c.name);
        CodexHome h;
        const std::string config = "model = \"o3\"\n";
        const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
        write_file(h.config(), config);
        write_file(h.auth(), auth);
        if (c.after_last_look && !platform::NameWatch::start(h.dir())) {
            GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
        }
        OtherProgram other(h.config(), "replace", {"--steps"});
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        if (!c.can_link) {
            hooks.link = [](const fs::path&, const fs::path&) -> Status {
                return fail("Operation not permitted");
            };
        }
        auto save = [&](const fs::path& target) {
            if (target == h.config() && other.steps() == 0) {
                other.step();
            }
        };
        (c.after_last_look ? hooks.after_last_look : hooks.before_rename) = save;
        auto result = configure_gpt5(hooks);
        ASSERT_EQ(other.steps(), 1);
        if (!c.after_last_look) {
            ASSERT_TRUE(result) << result.error();
            const std::string now = read_file(h.config());
            EXPECT_EQ(ordered_lines(now), 1) << "the other program's save is kept: " << now;
            EXPECT_NE(now.find("[model_providers.kavrelon]"), std::string::npos) << now;
            continue;
        }
        ASSERT_FALSE(result) << "a run that replaced the other program's save is not done";
        const std::string prefix =
            platform::display_path(h.config()) +
            " kept changing while it was being configured (another program is writing it); the "
            "version that program saved just as the app replaced the file is lost, and the file "
            "as the app read it is kept as ";
        const std::string copy = named_copy(result.error(), prefix);
        EXPECT_EQ(read_file(copy), config);
        EXPECT_EQ(read_file(h.config()), config) << "the run's change is undone";
        EXPECT_EQ(read_file(h.auth()), auth) << "the run's other change is undone";
        EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
    }
}

// On a file system that cannot swap, the watch of the folder decides whether a save by rename was
// replaced in the instant before the run's rename. Where it cannot tell, the run never says done:
// without any watch (the system allows this user none, here set for a process of its own) it
// refuses before anything is changed, naming the limit and how to raise it; a watch that lost
// track of the folder (its queue overflowed) counts as a change, and a save made then may be
// lost: the run undoes its changes and says so.
TEST(Codex, OnAFileSystemThatCannotSwapAWatchThatCannotTellIsNoPass) {
    const std::string config = "model = \"o3\"\n";
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
    AtomicWriteHooks no_swap;
    no_swap.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
    for (const char* limit : {"max_inotify_instances", "max_inotify_watches"}) {
        SCOPED_TRACE(limit);
        CodexHome h;
        write_file(h.config(), config);
        write_file(h.auth(), auth);
        auto report = run_with_inotify_limit(limit, 0, [&]() -> std::string {
            auto result = configure_gpt5(no_swap);
            if (result) {
                return "a run that could not watch the folder said done";
            }
            const std::string named = std::string(limit) == "max_inotify_instances"
                                          ? "fs.inotify.max_user_instances"
                                          : "fs.inotify.max_user_watches";
            // auth.json is written first: its refusal comes before anything is changed.
            if (!result.error().starts_with(
                    "replace config failed: " + platform::display_path(h.auth()) + ": ") ||
                result.error().find(named) == std::string::npos ||
                result.error().find("sysctl") == std::string::npos) {
                return "the refusal says: " + result.error();
            }
            return std::string();
        });
        if (!report.skipped.empty()) {
            GTEST_SKIP() << "skipped: " << report.skipped;
        }
        EXPECT_EQ(report.text, "");
        EXPECT_EQ(read_file(h.config()), config) << "nothing is changed";
        EXPECT_EQ(read_file(h.auth()), auth) << "nothing is changed";
        EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
    }
    for (bool can_link : {true, false}) {
        SCOPED_TRACE(can_link ? "lost track, with hard links" : "lost track, without hard links");
        CodexHome h;
        write_file(h.config(), config);
        write_file(h.auth(), auth);
        OtherProgram other(h.config(), "replace", {"--steps"});
        AtomicWriteHooks hooks = no_swap;
        if (!can_link) {
            hooks.link = [](const fs::path&, const fs::path&) -> Status {
                return fail("Operation not permitted");
            };
        }
        hooks.after_last_look = [&](const fs::path& target) {
            if (target == h.config() && other.steps() == 0) {
                flood_names(h.dir());
                other.step();
            }
        };
        auto result = configure_gpt5(hooks);
        ASSERT_EQ(other.steps(), 1);
        ASSERT_FALSE(result) << "a run whose rename may have replaced a save is not done";
        const std::string prefix =
            platform::display_path(h.config()) +
            " kept changing while it was being configured (another program is writing it); ";
        EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
        EXPECT_NE(result.error().find("may be lost"), std::string::npos) << result.error();
        EXPECT_EQ(read_file(h.config()), config) << "the run's change is undone";
        EXPECT_EQ(read_file(h.auth()), auth) << "the run's other change is undone";
    }
}

// On a file system that cannot swap, another program takes the last inotify instance (or watch)
// this user may have (the system's limits, here set for a process of its own) between two of a
// run's files. The run holds the watch that its renames and the renames undoing them need from its
// first change on: it is made whole, or, when the last one is taken before it, refused with the
// limit named, and nothing is changed. Either way no temporary file is left beside the files.
TEST(Codex, OnAFileSystemThatCannotSwapTheLastWatchTakenMidRunIsNoHalfDoneRun) {
    const std::string config = "model = \"o3\"\n";
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
    const std::string profile = "model = \"earlier\"\n";
    for (const std::string limit : {"max_inotify_instances", "max_inotify_watches"}) {
        for (bool before_first : {false, true}) {
            SCOPED_TRACE(limit + (before_first ? ", taken before the first file"
                                               : ", taken between two files"));
            CodexHome h;
            write_file(h.config(), config);
            write_file(h.auth(), auth);
            write_file(h.profile("kavrelon-1"), profile);
            // auth.json is written first, then the profile file, then config.toml.
            const fs::path taken_before = before_first ? h.auth() : h.profile("kavrelon-1");
            // Another program's: instances, or watches of folders of its own in one instance.
            std::vector<int> taken;
            auto take_the_rest = [&] {
                if (limit == "max_inotify_instances") {
                    for (int fd; (fd = ::inotify_init1(IN_CLOEXEC)) >= 0;) {
                        taken.push_back(fd);
                    }
                    return;
                }
                taken.push_back(::inotify_init1(IN_CLOEXEC));
                for (int n = 0;; ++n) {
                    const fs::path folder = h.home.home() / ("watched-" + std::to_string(n));
                    fs::create_directories(folder);
                    if (::inotify_add_watch(taken.front(), folder.c_str(), IN_CREATE) < 0) {
                        break;
                    }
                }
            };
            auto report = run_with_inotify_limit(limit, 32, [&]() -> std::string {
                AtomicWriteHooks hooks;
                hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> {
                    return false;
                };
                hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                    if (target == taken_before && taken.empty()) {
                        take_the_rest();
                    }
                    return {};
                };
                auto result = configure_gpt5(hooks);
                for (int fd : taken) {
                    ::close(fd);
                }
                if (taken.empty() || taken.front() < 0) {
                    return std::string("nothing was taken");
                }
                if (!before_first) {
                    return result ? std::string() : "refused: " + result.error();
                }
                if (result) {
                    return std::string("a run without a watch was made");
                }
                const std::string named = limit == "max_inotify_instances"
                                              ? "fs.inotify.max_user_instances"
                                              : "fs.inotify.max_user_watches";
                return result.error().find(named) == std::string::npos
                           ? "the refusal says: " + result.error()
                           : std::string();
            });
            if (!report.skipped.empty()) {
                GTEST_SKIP() << "skipped: " << report.skipped;
            }
            EXPECT_EQ(report.text, "");
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(h.dir())) {
                if (entry.path().filename().string().starts_with(".kavrel-tmp-")) {
                    left.push_back(entry.path().filename().string());
                }
            }
            EXPECT_EQ(left, std::vector<std::string>());
            if (before_first) {
                EXPECT_EQ(read_file(h.config()), config) << "nothing is changed";
                EXPECT_EQ(read_file(h.auth()), auth) << "nothing is changed";
                EXPECT_EQ(read_file(h.profile("kavrelon-1")), profile) << "nothing is changed";
            } else {
                EXPECT_NE(read_file(h.config()).find("[model_providers.kavrelon]"),
                          std::string::npos);
                EXPECT_NE(read_file(h.auth()).find("apikey"), std::string::npos);
                expect_profiles(h, {"gpt-5"});
            }
        }
    }
}

// On a file system that cannot swap, another program saves config.toml by rename in the instant
// before the run's rename replaces it, and auth.json in the instant before the rename that puts it
// back: both versions are lost, and the refusal says each, with the copy of config.toml as read.
TEST(Codex, OnAFileSystemThatCannotSwapEverySaveLostIsSaid) {
    CodexHome h;
    const std::string config = "model = \"o3\"\n";
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
    write_file(h.config(), config);
    write_file(h.auth(), auth);
    if (!platform::NameWatch::start(h.dir())) {
        GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
    }
    AtomicWriteHooks hooks;
    hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
    // The renames over auth.json: the change's, then the one putting it back.
    int auth_renames = 0;
    std::vector<std::string> saved;
    hooks.after_last_look = [&](const fs::path& target) {
        const bool save = target == h.config() ? saved.empty() : ++auth_renames == 2;
        if (save) {
            const fs::path own = h.dir() / "their-save.tmp";
            write_file(own, "# saved by another program\n");
            ASSERT_EQ(::rename(own.c_str(), target.c_str()), 0);
            saved.push_back(target.filename().string());
        }
    };
    auto result = configure_gpt5(hooks);
    ASSERT_EQ(saved, (std::vector<std::string>{"config.toml", "auth.json"}));
    ASSERT_FALSE(result) << "a run whose renames replaced saves is not done";
    const std::string prefix =
        platform::display_path(h.config()) +
        " kept changing while it was being configured (another program is writing it); the "
        "version that program saved just as the app replaced the file is lost; the version of " +
        platform::display_path(h.auth()) +
        " that program saved just as the app put the file back is lost, and the file as the app "
        "read it is kept as ";
    const std::string copy = named_copy(result.error(), prefix);
    EXPECT_EQ(read_file(copy), config);
    EXPECT_EQ(read_file(h.config()), config) << "the run's change is undone";
    EXPECT_EQ(read_file(h.auth()), auth) << "the run's other change is undone";
}

// ~/.codex cannot be searched: the run says so, naming the file, rather than taking its files for
// missing ones and then for files another program keeps changing.
TEST(Codex, AFolderThatCannotBeSearchedIsSaidAsItIs) {
    CodexHome h;
    write_file(h.config(), "model = \"o3\"\n");
    fs::permissions(h.dir(), fs::perms::owner_read | fs::perms::owner_write);
    Result<ConfigureResult> result = fail("not run");
    {
        NoAccessOverride without;
        if (!without.active()) {
            fs::permissions(h.dir(), fs::perms::owner_all);
            GTEST_SKIP() << "skipped: root's access override cannot be given up here";
        }
        result = configure_codex({"gpt-5"}, TEST_API_KEY);
    }
    fs::permissions(h.dir(), fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "read " + h.config().string() + " failed: Permission denied");
    EXPECT_EQ(read_file(h.config()), "model = \"o3\"\n");
}

// A disk that starts failing after the files were replaced (here a file that can no longer be
// read): the run cannot put that file back, and its failure names the file as holding the new
// content, with the backup copy of the file as it was, rather than a read failure that suggests
// nothing was changed.
TEST(Codex, AFileThatCannotBePutBackIsNamedWithItsBackup) {
    for (bool config_fails : {true, false}) {
        SCOPED_TRACE(config_fails ? "config.toml fails" : "auth.json fails");
        CodexHome h;
        const std::string config = "model = \"o3\"\n";
        const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
        write_file(h.config(), config);
        write_file(h.auth(), auth);
        const fs::path failing = config_fails ? h.config() : h.auth();
        const fs::path other = config_fails ? h.auth() : h.config();
        AtomicWriteHooks hooks;
        hooks.after_compare = [&](const fs::path&, const fs::path& target) {
            if (target == failing) {
                fs::permissions(failing, fs::perms::owner_write);
            }
        };
        Result<ConfigureResult> result = fail("not run");
        {
            NoAccessOverride without;
            if (!without.active()) {
                GTEST_SKIP() << "skipped: root's access override cannot be given up here";
            }
            result = configure_gpt5(hooks);
        }
        fs::permissions(failing, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_FALSE(result);
        const std::string& error = result.error();
        const std::string shown = platform::display_path(failing);
        const std::string prefix =
            "replace config failed: " + shown +
            ": Permission denied; the changes could not be undone: " + shown +
            " holds the new content and its backup is ";
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        const std::string backup = error.substr(prefix.size(), error.find(" (") - prefix.size());
        EXPECT_EQ(read_file(backup), config_fails ? config : auth);
        EXPECT_NE(read_file(failing).find(TEST_API_KEY), std::string::npos) << "as the text says";
        EXPECT_EQ(read_file(other), config_fails ? auth : config) << "the other file is put back";
        EXPECT_EQ(error.find(platform::display_path(other)), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
    }
}

// A process that is stopped here until the test ends it: a copy of this program (forked) or
// another program (sleep).
class Process {
public:
    explicit Process(bool this_program) {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (!this_program) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            }
            for (;;) {
                ::pause();
            }
        }
        // Ready once it runs what it stands for.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline &&
               (fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == self) !=
                   this_program) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~Process() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

private:
    pid_t m_pid = -1;
};

// The id of a process that has ended.
std::uint32_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

// Runs that were killed left temporary files beside config.toml and auth.json (the new text they
// were writing, or the file a swap had displaced): the next run clears them, keeping first a
// backup copy of any that holds bytes found nowhere else, and leaves those of a live run alone.
TEST(Codex, LeftoversOfKilledRunsAreClearedAndNothingOnlyThereIsLost) {
    CodexHome h;
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-own\"}\n";
    write_file(h.config(), "model = \"o3\"\n");
    write_file(h.auth(), auth);
    const std::uint32_t ended = ended_process();
    Process live(true);
    Process other(false);
    struct Leftover {
        std::string name;
        std::string bytes;
        bool stays;
        bool backed_up; // a copy of config.toml holds it afterwards
    };
    const std::vector<Leftover> leftovers = {
        {temporary_file_name(h.auth(), ended, 1), auth, false, false},
        {temporary_file_name(h.config(), ended, 2), "model = \"only here\"\n", false, true},
        {temporary_file_name(h.config(), other.pid(), 3), "model = \"pid reused\"\n", false, true},
        {temporary_file_name(h.config(), live.pid(), 4), "model = \"being written\"\n", true,
         false},
        // Another program file of the app (a second install) running since before it made the
        // file: a live run of that one is no leftover either.
        {temporary_file_name(h.config(), other.pid(), platform::unix_time_nanos()),
         "model = \"another install's\"\n", true, false},
        // Earlier versions named them without the file's tag: which file one was for cannot be
        // told, so only one whose bytes are kept elsewhere goes.
        {".kavrel-tmp-" + std::to_string(ended) + "-5", auth, false, false},
        {".kavrel-tmp-" + std::to_string(ended) + "-6", "model = \"whose\"\n", true, false},
    };
    for (const auto& leftover : leftovers) {
        write_file(h.dir() / leftover.name, leftover.bytes);
    }
    ASSERT_TRUE(configure_codex({"gpt-5"}, TEST_API_KEY));
    std::vector<std::string> copies;
    for (const auto& entry : fs::recursive_directory_iterator(h.home.app_data() / "backups")) {
        if (entry.is_regular_file() && entry.path().filename() != "index.txt" &&
            entry.path().parent_path().filename().string().starts_with("config.toml-")) {
            copies.push_back(read_file(entry.path()));
        }
    }
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.name + ": " + leftover.bytes);
        EXPECT_EQ(fs::exists(h.dir() / leftover.name), leftover.stays);
        EXPECT_EQ(std::count(copies.begin(), copies.end(), leftover.bytes),
                  leftover.backed_up ? 1 : 0);
    }
    EXPECT_EQ(backup_count(h.home, "codex"), 2u + 2u) << "the run's two copies and two leftovers";
}

// Another install of the app (a program file of its own) configures Codex at the same time, again
// and again: a live run of either is no leftover of the other's, so neither fails for a file the
// other took away in flight ("No such file or directory"), and nothing of the user's is lost.
TEST(Codex, ASecondInstallBesideItTakesNothingInFlight) {
    CodexHome h;
    const std::string theirs = "[mcp_servers.x]\ncommand = \"x\"\n";
    write_file(h.config(), "model = \"o3\"\n\n" + theirs);
    constexpr int RUNS = 60;
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t other = test::start_program(
        {KAVREL_SECOND_INSTALL, h.home.home().string(), std::to_string(RUNS)}, -1, output[1]);
    ::close(output[1]);
    ASSERT_GT(other, 0);
    std::vector<std::string> failures;
    for (int run = 0; run < RUNS; ++run) {
        if (auto done = configure_codex({"m-1", "m-2", "m-3"}, TEST_API_KEY); !done) {
            failures.push_back("this install: " + done.error());
        }
    }
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        failures.push_back("the other install: " + line);
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.find("No such file or directory"), std::string::npos) << failure;
    }
    std::cout << failures.size() << " of " << 2 * RUNS << " runs failed\n";
    for (const auto& failure : failures) {
        std::cout << "  " << failure << "\n";
    }
    EXPECT_NE(read_file(h.config()).find(theirs), std::string::npos) << read_file(h.config());
    for (const auto& entry : fs::directory_iterator(h.dir())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kavrel-tmp-")) << entry.path();
    }
}

// A killed run may also leave the index of a new backup folder under a temporary name, holding the
// index's first line (the file's name): the next run clears it where the index has that line or is
// not there yet, and leaves one of a live run, or one holding anything else.
TEST(Codex, LeftoverIndexesInTheBackupFoldersAreCleared) {
    CodexHome h;
    write_file(h.config(), "model = \"o3\"\n");
    ASSERT_TRUE(configure_codex({"gpt-5"}, TEST_API_KEY));
    const fs::path tool = h.home.app_data() / "backups" / "codex";
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(tool)) {
        if (entry.path().filename().string().starts_with("config.toml-")) {
            folder = entry.path();
        }
    }
    ASSERT_FALSE(folder.empty());
    const std::string index = read_file(folder / BACKUP_INDEX_NAME);
    const std::string first_line = index.substr(0, index.find('\n') + 1);
    const fs::path unlisted = tool / "other.toml-0123456789abcdef"; // no index yet
    fs::create_directories(unlisted);
    const std::uint32_t ended = ended_process();
    Process live(true);
    struct Leftover {
        fs::path path;
        std::string bytes;
        bool stays;
    };
    const fs::path index_path = folder / BACKUP_INDEX_NAME;
    const std::vector<Leftover> leftovers = {
        {folder / temporary_file_name(index_path, ended, 1), first_line, false},
        {folder / temporary_file_name(index_path, ended, 2), "", false},
        {folder / temporary_file_name(index_path, live.pid(), 3), first_line, true},
        {folder / temporary_file_name(index_path, ended, 4), "\"/elsewhere\"\n", true},
        {unlisted / temporary_file_name(index_path, ended, 5), "\"/other.toml\"\n", false},
    };
    for (const auto& leftover : leftovers) {
        write_file(leftover.path, leftover.bytes);
    }
    ASSERT_TRUE(configure_codex({"gpt-5"}, TEST_API_KEY));
    for (const auto& leftover : leftovers) {
        EXPECT_EQ(fs::exists(leftover.path), leftover.stays) << leftover.path;
    }
    EXPECT_TRUE(read_file(index_path).starts_with(index)) << "the index itself stays";
}

// A program that rewrites config.toml in place has truncated it and not yet written its text when
// the run reads: the run must not take the empty file for the user's, nor remove the file that
// program is about to write into.
TEST(Codex, AFileBetweenItsTruncationAndItsWriteIsNotTaken) {
    CodexHome h;
    const std::string theirs = "model = \"o3\"\n\n[mcp_servers.x]\ncommand = \"x\"\n";
    write_file(h.config(), theirs);
    int writer = ::open(h.config().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (!platform::look_at_file(h.config())->open_for_writing) {
        ::close(writer);
        GTEST_SKIP() << "this file system cannot tell whether a file is open for writing";
    }
    auto result = configure_codex({"gpt-5"}, TEST_API_KEY);
    ASSERT_EQ(::write(writer, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    ::close(writer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), platform::display_path(h.config()) +
                                  " kept changing while it was being configured (another program "
                                  "is writing it); nothing was changed. Close that program and "
                                  "try again.");
    EXPECT_EQ(read_file(h.config()), theirs);
    EXPECT_FALSE(fs::exists(h.auth()));
    EXPECT_EQ(backup_count(h.home, "codex"), 0u) << "no copy of the empty file";

    auto again = configure_codex({"gpt-5"}, TEST_API_KEY);
    ASSERT_TRUE(again) << again.error();
    const std::string now = read_file(h.config());
    EXPECT_NE(now.find("[mcp_servers.x]"), std::string::npos) << now;
    EXPECT_NE(now.find("[model_providers.kavrelon]"), std::string::npos) << now;
}

// Another program changing config.toml on its own while Codex is configured again and again: by
// rewriting it in place (truncated, then written) as fast as it can, and about once a millisecond
// and every 10 ms with the file held open, truncated, for 0.5 and 5 ms before the write (as
// `command > file` does); by replacing it with a rename; and by appending to it, the file held
// open 30 ms before each write (as a program that keeps its log open). A run may give up when
// the file does not hold still; none may lose a line of the other program or the user's table,
// and every run that says it is done leaves the provider in the file. After every run the whole
// file is looked at, the other program held between two changes.
// Code that took a file while it was being written, or removed the file it replaced while another
// program still had it open, lost data within the first 8 runs of each variant that rewrites in
// place or appends; WRITER_RUNS keeps a margin above that and all five variants to seconds. The
// replacing program checks just before its rename that the file is still the one it read, so no
// run can lose its line; beside it, the runs must give up or finish without losing anything.
struct OtherWriter {
    const char* name;
    const char* mode;
    int pause_us;
    int gap_us; // the file held open in the middle of each change
};

void PrintTo(const OtherWriter& writer, std::ostream* out) {
    *out << writer.name;
}

constexpr int WRITER_RUNS = 25;

class CodexBesideAnotherWriter : public ::testing::TestWithParam<OtherWriter> {};

TEST_P(CodexBesideAnotherWriter, LosesNothingAndSaysDoneOnlyWhenDone) {
    const OtherWriter& writer = GetParam();
    CodexHome h;
    const std::string table = "[mcp_servers.x]\ncommand = \"x\"\n";
    write_file(h.config(), "model = \"o3\"\n# the user's own note\n\n" + table);
    // A file the other program holds open in the middle of its change looks still meanwhile: only
    // a file system that tells who has it open for writing shows the change under way.
    if (writer.gap_us > 0) {
        auto look = platform::look_at_file(h.config());
        ASSERT_TRUE(look) << look.error();
        if (!look->open_for_writing) {
            GTEST_SKIP() << "this file system cannot tell whether a file is open for writing";
        }
    }
    OtherProgram other(
        h.config(), writer.mode,
        {"--pause-us", std::to_string(writer.pause_us), "--gap-us", std::to_string(writer.gap_us)});
    const std::string kept_changing =
        platform::display_path(h.config()) +
        " kept changing while it was being configured (another program is writing it); nothing "
        "was changed. Close that program and try again.";
    int done = 0;
    for (int run = 0; run < WRITER_RUNS; ++run) {
        auto result = configure_codex({"gpt-5"}, TEST_API_KEY);
        other.pause();
        const std::string now = read_file(h.config());
        other.resume();
        ASSERT_NE(now.find(table), std::string::npos) << "run " << run << ":\n" << now;
        ASSERT_NE(now.find("# the user's own note"), std::string::npos) << "run " << run;
        ordered_lines(now);
        ASSERT_FALSE(HasFailure()) << "run " << run << " lost a line of the other program";
        if (!result) {
            ASSERT_EQ(result.error(), kept_changing) << "run " << run;
            continue;
        }
        ++done;
        ASSERT_NE(now.find("[model_providers.kavrelon]"), std::string::npos)
            << "run " << run << " said it was done:\n"
            << now;
    }
    const long lines = other.finish();
    const std::string last = read_file(h.config());
    EXPECT_EQ(ordered_lines(last), lines) << "lines of the other program were lost";
    EXPECT_NE(last.find(table), std::string::npos);
    // A copy is never taken of the file caught empty while the other program rewrote it.
    std::error_code none;
    for (auto entry =
             fs::recursive_directory_iterator(h.home.app_data() / "backups" / "codex", none);
         entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->is_regular_file() &&
            entry->path().filename().string().ends_with("config.toml")) {
            EXPECT_GT(fs::file_size(entry->path()), 0u) << entry->path();
        }
    }
    std::cout << "[ " << writer.name << " ] " << done << " of " << WRITER_RUNS << " runs done, "
              << lines << " lines added by the other program\n";
}

INSTANTIATE_TEST_SUITE_P(
    Codex, CodexBesideAnotherWriter,
    ::testing::Values(OtherWriter{"in_place_at_once", "in-place", 0, 0},
                      OtherWriter{"in_place_every_millisecond", "in-place", 1000, 500},
                      OtherWriter{"in_place_every_10_ms", "in-place", 10'000, 5000},
                      OtherWriter{"replaced_every_millisecond", "replace", 1000, 0},
                      OtherWriter{"appended_held_open_30_ms", "append", 1000, 30'000}),
    [](const ::testing::TestParamInfo<OtherWriter>& info) { return std::string(info.param.name); });

TEST(Codex, HomeOverride) {
    CodexHome h;
    TempDir custom;
    fs::path dir = custom.path() / "codex-home";
    h.home.set_env("CODEX_HOME", dir.string());
    EXPECT_EQ(*codex_home_dir(), dir);
    ASSERT_TRUE(configure_codex({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(dir / "config.toml"));
    EXPECT_TRUE(fs::exists(dir / "auth.json"));
    EXPECT_FALSE(fs::exists(h.dir()));

    h.home.set_env("CODEX_HOME", "");
    EXPECT_EQ(*codex_home_dir(), h.dir());
    h.home.set_env("CODEX_HOME", "relative/codex");
    EXPECT_EQ(*codex_home_dir(), fs::path("relative/codex"));
}

TEST(Codex, FailedConfigWritePutsEverythingBack) {
    {
        CodexHome h;
        TempDir scratch;
        const std::string old_auth = "{\"OPENAI_API_KEY\":\"sk-old\",\"tokens\":{\"a\":1}}";
        write_file(h.auth(), old_auth);
        write_file(h.profile("kavrelon-1"), "model = \"old-1\"\n");
        write_file(h.profile("kavrelon-4"), "model = \"old-4\"\n");
        make_unwritable(h.config(), scratch);
        auto result = configure_codex({"m", "n"}, TEST_API_KEY);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("resolve symlink ")) << result.error();
        EXPECT_EQ(read_file(h.auth()), old_auth);
        EXPECT_EQ(read_file(h.profile("kavrelon-1")), "model = \"old-1\"\n");
        EXPECT_FALSE(fs::exists(h.profile("kavrelon-2")));
        EXPECT_EQ(read_file(h.profile("kavrelon-4")), "model = \"old-4\"\n");
    }
    {
        CodexHome h;
        TempDir scratch;
        make_unwritable(h.config(), scratch);
        ASSERT_FALSE(configure_codex({"m"}, TEST_API_KEY));
        EXPECT_FALSE(fs::exists(h.auth()));
        EXPECT_FALSE(fs::exists(h.profile("kavrelon-1")));
    }
}

} // namespace
} // namespace kavrel::test
