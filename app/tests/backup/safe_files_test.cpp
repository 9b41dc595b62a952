// Atomic writes, transactions and backups in a temporary home.
#include "backup/safe_files.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempHome;
using test::write_file;

// Names of leftover temporary files in a folder.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".kavrel-tmp-")) {
            names.push_back(name);
        }
    }
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(AtomicWrite, CreatesFolderChainReplacesContentAndLeavesNoTemporary) {
    TempHome home;
    auto path = home.home() / "a" / "b" / "settings.json";
    ASSERT_TRUE(atomic_write(path, "one"));
    EXPECT_EQ(read_file(path), "one");
    EXPECT_EQ(mode_of(path), 0600u);
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(atomic_write(path, "two"));
    EXPECT_EQ(read_file(path), "two");
    EXPECT_EQ(mode_of(path), 0600u) << "the replacement is a fresh private file";
    EXPECT_TRUE(temporaries(path.parent_path()).empty());
}

TEST(AtomicWrite, ThroughSymlinkChangesTheTargetAndKeepsTheLink) {
    TempHome home;
    auto real = home.home() / "dotfiles" / "config.toml";
    write_file(real, "old");
    auto link = home.home() / ".codex" / "config.toml";
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);
    ASSERT_TRUE(atomic_write(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_TRUE(temporaries(real.parent_path()).empty());
    EXPECT_TRUE(temporaries(link.parent_path()).empty());

    auto dangling = home.home() / ".codex" / "dangling.toml";
    fs::create_symlink(home.home() / "missing" / "x.toml", dangling);
    auto failed = atomic_write(dangling, "x");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("resolve symlink " + dangling.string() + " failed: "))
        << failed.error();
    EXPECT_FALSE(fs::exists(home.home() / "missing"));
}

TEST(AtomicWrite, OntoAFolderFailsAndLeavesNothing) {
    TempHome home;
    auto dir = home.home() / "settings.json";
    fs::create_directories(dir);
    auto failed = atomic_write(dir, "x");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("remove old config failed: ")) << failed.error();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(temporaries(home.home()).empty());
}

TEST(AtomicWrite, FailureBeforeReplaceKeepsTheOldFile) {
    TempHome home;
    auto path = home.home() / "config.toml";
    write_file(path, "precious");
    AtomicWriteHooks hooks;
    hooks.before_replace = [](const fs::path& temporary, const fs::path&) -> Status {
        EXPECT_EQ(read_file(temporary), "replacement") << "the temporary file is complete";
        return fail("injected");
    };
    auto failed = atomic_write(path, "replacement", hooks);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "replace config failed: injected");
    EXPECT_EQ(read_file(path), "precious");
    EXPECT_TRUE(temporaries(home.home()).empty());
}

TEST(AtomicWrite, TemporaryNameTakenByAnotherWriterIsLeftAlone) {
    TempHome home;
    auto path = home.home() / "config.yaml";
    write_file(path, "old");
    fs::path taken;
    AtomicWriteHooks hooks;
    hooks.before_create = [&](const fs::path& temporary) {
        taken = temporary;
        write_file(temporary, "another writer's");
    };
    auto failed = atomic_write(path, "new", hooks);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("create private file failed: ")) << failed.error();
    EXPECT_EQ(read_file(taken), "another writer's");
    EXPECT_EQ(read_file(path), "old");
}

TEST(WriteFilesAtomically, RollsBackEarlierFilesWhenALaterWriteFails) {
    TempHome home;
    auto existing = home.home() / "one.json";
    auto fresh = home.home() / "two.json";
    // A dangling link exists (so its content is not read) but cannot be written through.
    auto dangling = home.home() / "three.json";
    write_file(existing, "old one");
    fs::create_symlink(home.home() / "missing" / "three.json", dangling);
    auto failed = write_files_atomically(
        {{existing, "new one"}, {fresh, "new two"}, {dangling, "new three"}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("resolve symlink " + dangling.string() + " failed: "))
        << failed.error();
    EXPECT_EQ(read_file(existing), "old one");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(temporaries(home.home()).empty());

    EXPECT_TRUE(write_files_atomically({}));
    ASSERT_TRUE(write_files_atomically({{existing, "a"}, {fresh, "b"}}));
    EXPECT_EQ(read_file(existing), "a");
    EXPECT_EQ(read_file(fresh), "b");
}

TEST(WriteFilesAtomically, UnreadableLaterEntryRestoresTheFirst) {
    TempHome home;
    auto first = home.home() / "first";
    auto fresh = home.home() / "fresh";
    write_file(first, "before");
    // A folder exists but its content cannot be read as a file's.
    auto unreadable = home.home() / "unreadable";
    fs::create_directories(unreadable);
    auto failed = write_files_atomically({{first, "after"}, {fresh, "new"}, {unreadable, "x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "read " + unreadable.string() + " failed: Is a directory");
    EXPECT_EQ(read_file(first), "before");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::is_directory(unreadable));
}

TEST(ReadTextFile, RequiresUtf8AndKeepsTheBom) {
    TempHome home;
    auto path = home.home() / "f";
    write_file(path, "\xEF\xBB\xBF{}");
    EXPECT_EQ(*read_text_file(path), "\xEF\xBB\xBF{}");
    write_file(path, "");
    EXPECT_EQ(*read_text_file(path), "");
    write_file(path, "bad \xff");
    auto bad = read_text_file(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "read " + path.string() + " failed: stream did not contain valid UTF-8");
    EXPECT_FALSE(read_text_file(home.home() / "missing"));
}

TEST(Backups, NamesCopiesAndMissingFiles) {
    TempHome home;
    EXPECT_EQ(backup_file_name("/x/settings.json", 2026, 3, 4, 5, 6, 7, 8),
              "20260304-050607-008-settings.json");
    EXPECT_EQ(backup_file_name("/x/\xff.json", 2026, 12, 31, 23, 59, 59, 999),
              "20261231-235959-999-config");
    EXPECT_EQ(backed_up_name("20261231-235959-999-config"), "config");
    EXPECT_EQ(backed_up_name("20260304-050607-008-a-b.json"), "a-b.json");
    for (const char* other : {"20260304-050607-008-", "20260304-050607-08-x",
                              "2026030a-050607-008-x", "20260304_050607-008-x", "notes.txt"}) {
        EXPECT_EQ(backed_up_name(other), std::nullopt) << other;
    }

    auto none = backup_file("codex", home.home() / "missing.toml");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(fs::exists(home.app_data())) << "nothing is created for a missing file";

    auto source = home.home() / ".codex" / "config.toml";
    write_file(source, "model = 'x'\n");
    auto made = backup_file("codex", source);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(made->has_value());
    EXPECT_EQ((*made)->parent_path(), home.app_data() / "backups" / "codex");
    EXPECT_TRUE((*made)->filename().string().ends_with("-config.toml"));
    EXPECT_EQ(read_file(**made), "model = 'x'\n");
    EXPECT_EQ(mode_of(**made), 0600u);
    EXPECT_EQ(mode_of(home.app_data()), 0700u);
}

TEST(Backups, SameFileTwiceInOneMillisecondBothSucceed) {
    TempHome home;
    auto source = home.home() / "auth.json";
    write_file(source, "{}");
    std::set<fs::path> made;
    for (int i = 0; i < 5; ++i) {
        auto backup = backup_file("codex", source);
        ASSERT_TRUE(backup) << backup.error();
        made.insert(**backup);
    }
    EXPECT_EQ(made.size(), 5u);
}

TEST(Backups, PruningKeepsTheNewestTen) {
    TempHome home;
    auto folder = home.app_data() / "backups" / "pi";
    for (int i = 0; i < 12; ++i) {
        write_file(folder / backup_file_name("models.json", 2026, 1, 1, 0, 0, i, 0), "x");
    }
    fs::create_directories(folder / "a-folder-is-skipped");
    ASSERT_TRUE(prune_backups(folder));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            left.push_back(entry.path().filename().string());
        }
    }
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 10u);
    EXPECT_EQ(left.front(), "20260101-000002-000-models.json");
    EXPECT_TRUE(fs::exists(folder / "a-folder-is-skipped"));

    auto source = home.home() / "models.json";
    write_file(source, "new");
    ASSERT_TRUE(backup_file("pi", source));
    EXPECT_FALSE(fs::exists(folder / "20260101-000002-000-models.json"));
}

// Scenarios of the backup folder: what is kept after some runs of a configurator, each run backing
// up its files once. Every copy of the user's file as it was before a run is kept until that file
// name has ten newer copies; a run never loses its own copies; the order is the order in which the
// copies were made, whatever the local clock said.
struct BackupFixture {
    std::string name; // a file already in the backup folder
    std::string content;
    int age_seconds; // how long ago it was written
};

struct BackupScenario {
    std::string name;
    std::vector<BackupFixture> existing;
    // The files each run backs up, in order, as paths under the home; the content of a file in
    // run r is its path, "@" and r.
    std::vector<std::vector<std::string>> runs;
    // The local time the backups are named after, one second later for each; else the real clock.
    std::optional<platform::LocalTime> clock;
    // What is left: for each backed-up file name the contents of its copies, and by name the
    // files in the folder that are no backups.
    std::map<std::string, std::set<std::string>> left;
    std::set<std::string> others;
};

std::string run_content(const std::string& source, int run) {
    return source + "@" + std::to_string(run);
}

// The name a fixture gets when made at the given local time.
std::string stamped(const std::string& file, int year, int month, int day, int hour, int minute,
                    int second, int millisecond = 0) {
    return backup_file_name(file, year, month, day, hour, minute, second, millisecond);
}

std::vector<BackupScenario> backup_scenarios() {
    std::vector<BackupScenario> scenarios;
    {
        // Codex with 23 models: config.toml, auth.json and a profile file per extra model.
        BackupScenario s{.name = "25 files in one run"};
        std::vector<std::string> files = {".codex/config.toml", ".codex/auth.json"};
        for (int n = 1; n <= 23; ++n) {
            files.push_back(".codex/kavrelon-" + std::to_string(n) + ".config.toml");
        }
        s.runs = {files};
        for (const auto& file : files) {
            s.left[fs::path(file).filename().string()] = {run_content(file, 0)};
        }
        scenarios.push_back(std::move(s));
    }
    {
        // Claude Desktop's six files, four of them of the same name in different folders.
        BackupScenario s{.name = "two runs of six files"};
        std::vector<std::string> files = {
            "Claude/claude_desktop_config.json",     "Claude-Data/claude_desktop_config.json",
            "Packaged/claude_desktop_config.json",   "Claude-3p/claude_desktop_config.json",
            "Claude-3p/configLibrary/kavrelon.json", "Claude-3p/configLibrary/_meta.json"};
        s.runs = {files, files};
        for (const auto& file : files) {
            for (int run : {0, 1}) {
                s.left[fs::path(file).filename().string()].insert(run_content(file, run));
            }
        }
        scenarios.push_back(std::move(s));
    }
    {
        BackupScenario s{.name = "eleven runs keep the newest ten of each file"};
        std::vector<std::string> files = {".pi/agent/models.json", ".pi/agent/settings.json"};
        s.runs.assign(11, files);
        for (const auto& file : files) {
            for (int run = 1; run <= 10; ++run) {
                s.left[fs::path(file).filename().string()].insert(run_content(file, run));
            }
        }
        scenarios.push_back(std::move(s));
    }
    {
        // Ten copies made in the last hour of summer time; then the clock goes back an hour and
        // two runs name their copies with times that sort before all ten.
        BackupScenario s{.name = "the clock set back an hour"};
        for (int i = 0; i < 10; ++i) {
            s.existing.push_back({stamped("config.toml", 2026, 10, 25, 2, 50, i),
                                  "summer " + std::to_string(i), 600 - 10 * i});
        }
        s.runs = {{".grok/config.toml"}, {".grok/config.toml"}};
        s.clock = platform::LocalTime{2026, 10, 25, 2, 0, 30, 0};
        s.left["config.toml"] = {run_content(".grok/config.toml", 0),
                                 run_content(".grok/config.toml", 1)};
        for (int i = 2; i < 10; ++i) {
            s.left["config.toml"].insert("summer " + std::to_string(i));
        }
        scenarios.push_back(std::move(s));
    }
    {
        // Left by an earlier version, which counted every name together: twelve copies of one
        // file written at the same moment (as a copy of the folder leaves them), copies of two
        // other files, and files that are no backups at all.
        BackupScenario s{.name = "a folder holding old-style names"};
        for (int i = 0; i < 12; ++i) {
            s.existing.push_back({stamped("settings.json", 2025, 1, 1, 0, 0, 0, i),
                                  "old settings " + std::to_string(i), 3600});
        }
        s.existing.push_back({stamped("auth.json", 2025, 1, 1, 0, 0, 1), "old auth", 3600});
        s.existing.push_back({stamped("\xff", 2025, 1, 1, 0, 0, 2), "old unnamed", 3600});
        s.existing.push_back({"notes.txt", "the user's own notes", 7200});
        s.existing.push_back({"20250101-settings.json", "not a backup name", 7200});
        s.runs = {{".claude/settings.json"}};
        s.left["settings.json"] = {run_content(".claude/settings.json", 0)};
        for (int i = 3; i < 12; ++i) {
            s.left["settings.json"].insert("old settings " + std::to_string(i));
        }
        s.left["auth.json"] = {"old auth"};
        s.left["config"] = {"old unnamed"};
        s.others = {"notes.txt", "20250101-settings.json"};
        scenarios.push_back(std::move(s));
    }
    return scenarios;
}

TEST(Backups, WhatTheFolderKeeps) {
    for (const auto& scenario : backup_scenarios()) {
        SCOPED_TRACE(scenario.name);
        TempHome home;
        const fs::path folder = home.app_data() / "backups" / "tool";
        const auto now = fs::file_time_type::clock::now();
        for (const auto& fixture : scenario.existing) {
            write_file(folder / fixture.name, fixture.content);
            fs::last_write_time(folder / fixture.name,
                                now - std::chrono::seconds(fixture.age_seconds));
        }
        BackupHooks hooks;
        int ticks = 0;
        if (scenario.clock) {
            hooks.local_time = [&] {
                platform::LocalTime time = *scenario.clock;
                int seconds = time.second + ticks++;
                time.second = seconds % 60;
                time.minute += seconds / 60;
                return time;
            };
        }
        for (std::size_t run = 0; run < scenario.runs.size(); ++run) {
            for (const auto& source : scenario.runs[run]) {
                write_file(home.home() / source, run_content(source, static_cast<int>(run)));
                auto made = backup_file("tool", home.home() / source, hooks);
                ASSERT_TRUE(made) << made.error();
                ASSERT_TRUE(made->has_value());
                EXPECT_TRUE(fs::exists(**made)) << source << " in run " << run;
            }
        }

        std::map<std::string, std::set<std::string>> left;
        std::set<std::string> others;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const std::string file = backed_up_name(name).value_or("");
            if (file.empty()) {
                others.insert(name);
                continue;
            }
            left[file].insert(read_file(entry.path()));
            // Every copy can be put back, whichever version named it.
            auto target = home.home() / "restored";
            ASSERT_TRUE(restore_backup(entry.path(), target)) << name;
            EXPECT_EQ(read_file(target), read_file(entry.path())) << name;
        }
        EXPECT_EQ(left, scenario.left);
        EXPECT_EQ(others, scenario.others);
    }
}

TEST(Backups, RestoreWritesTheBackupBack) {
    TempHome home;
    auto target = home.home() / "auth.json";
    write_file(target, "original");
    auto backup = backup_file("codex", target);
    ASSERT_TRUE(backup && backup->has_value());
    write_file(target, "changed");
    ASSERT_TRUE(restore_backup(**backup, target));
    EXPECT_EQ(read_file(target), "original");
    auto missing = restore_backup(home.home() / "nope", target);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("read backup failed: "));
}

TEST(ChangeFilesAtomically, DeletionsAreUndoneWithTheWrites) {
    TempHome home;
    auto written = home.home() / "written";
    auto deleted = home.home() / "deleted";
    auto absent = home.home() / "absent";
    auto blocked = home.home() / "blocked";
    write_file(written, "old written");
    write_file(deleted, "old deleted");
    fs::create_directories(blocked / "x");
    // Deleting a file that is not there does nothing; the folder cannot be written over.
    auto failed = change_files_atomically(
        {{written, "new"}, {deleted, std::nullopt}, {absent, std::nullopt}, {blocked, "x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_file(written), "old written");
    EXPECT_EQ(read_file(deleted), "old deleted");
    EXPECT_FALSE(fs::exists(absent));

    ASSERT_TRUE(change_files_atomically({{written, "new"}, {deleted, std::nullopt}}));
    EXPECT_EQ(read_file(written), "new");
    EXPECT_FALSE(fs::exists(deleted));
}

} // namespace
} // namespace kavrel
