// Atomic writes, transactions and backups in a temporary home.
#include "backup/safe_files.h"

#include <sys/stat.h>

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
