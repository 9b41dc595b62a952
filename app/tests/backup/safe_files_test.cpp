// Atomic writes, transactions and backups in a temporary home.
#include "backup/safe_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "platform/platform.h"
#include "support/child_runs.h"
#include "support/immutable_folder.h"
#include "support/name_flood.h"
#include "support/no_access_override.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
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

// A link decides where a write lands: the file's own link, every link it leads through, and every
// link met on the way to each one's target (a link in the middle of a target's path), must be the
// user's or root's and lie in folders no other account can change, as the links on the way to its
// folder must.
TEST(AtomicWrite, NeverThroughALinkOfAnotherAccount) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: another account's links need root to make (CI runs as root)";
    }
    constexpr uid_t OTHER = 65534;
    TempHome home;
    test::TempDir outside;
    const fs::path precious = home.home() / "precious" / "real.toml";
    const fs::path config = home.home() / ".codex" / "config.toml";
    const fs::path shared =
        outside.path() / "shared";                 // a sticky folder everyone writes in, as /tmp
    const fs::path hers = outside.path() / "hers"; // another account's folder everyone writes in
    const fs::path hop = shared / "hop";
    auto link_of_hers = [&](const fs::path& target, const fs::path& link) {
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), OTHER, OTHER), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string fault;
    };
    const Case cases[] = {
        {"the file is another account's link", [&] { link_of_hers(precious, config); },
         "the link " + config.string() + " belongs to another user"},
        {"the user's link leads through another account's link",
         [&] {
             link_of_hers(precious, hop);
             fs::create_symlink(hop, config);
         },
         "the link " + hop.string() + " belongs to another user"},
        {"the target's path goes through another account's link (config.toml -> ~/dlink/real.toml)",
         [&] {
             link_of_hers(precious.parent_path(), home.home() / "dlink");
             fs::create_symlink(home.home() / "dlink" / "real.toml", config);
         },
         "the link " + (home.home() / "dlink").string() + " belongs to another user"},
        {"the target's path goes through a link in another account's world-writable folder",
         [&] {
             fs::create_directory_symlink(precious.parent_path(), hers / "dl");
             fs::create_symlink(hers / "dl" / "real.toml", config);
         },
         "the folder " + hers.string() + " belongs to another user"},
        {"one folder further: her link two levels up, reached through a link of the user's",
         [&] {
             fs::create_directories(home.home() / "mine");
             link_of_hers(precious.parent_path(), home.home() / "mine" / "d2");
             fs::create_directory_symlink(home.home() / "mine", home.home() / "d1");
             fs::create_symlink(fs::path("..") / "d1" / "d2" / "real.toml", config);
         },
         "the link " + (home.home() / "mine" / "d2").string() + " belongs to another user"},
        {"one folder further: a relative hop whose own target goes through her link",
         [&] {
             fs::create_directories(home.home() / "mine");
             link_of_hers(precious.parent_path(), home.home() / "mine" / "dir");
             fs::create_symlink(fs::path("dir") / "real.toml", home.home() / "mine" / "hop");
             fs::create_symlink(home.home() / "mine" / "hop", config);
         },
         "the link " + (home.home() / "mine" / "dir").string() + " belongs to another user"},
    };
    for (const auto& c : cases) {
        fs::create_directories(config.parent_path());
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(hers);
        fs::permissions(hers, fs::perms::all);
        ASSERT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
        write_file(precious, "mine");
        c.arrange();
        auto written = atomic_write(config, "api_key = \"secret\"");
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), "refusing to write " + config.string() + ": " + c.fault)
            << c.name;
        EXPECT_EQ(read_file(precious), "mine") << c.name;
        EXPECT_TRUE(fs::is_symlink(config)) << c.name;
        EXPECT_TRUE(temporaries(home.home()).empty()) << c.name;
        EXPECT_TRUE(temporaries(precious.parent_path()).empty()) << c.name;
        fs::remove(config);
        for (const auto* name : {"dlink", "d1"}) {
            fs::remove(home.home() / name);
        }
        fs::remove_all(home.home() / "mine");
        fs::remove_all(shared);
        fs::remove_all(hers);
    }
}

// The folders a write needs are made only once the folder they go in has passed: a refusal leaves
// no empty folder of the program's in a place others can write to.
TEST(AtomicWrite, NothingIsMadeUnderAFolderOthersCanWriteTo) {
    TempHome home;
    const fs::path shared = home.home() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path path = shared / "a" / "b" / "settings.json";
    auto written = atomic_write(path, "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "refusing to write " + path.string() +
                                   ": other users can write to the folder " + shared.string());
    EXPECT_TRUE(fs::is_empty(shared));
}

// The folder a missing folder would go in is judged before one is tried there: a folder made and
// removed again would change the refused folder's times, and, where the program may not write,
// say "Permission denied" in place of the refusal. Root may make a folder anywhere, so the
// refused folder's modification time tells it there.
TEST(AtomicWrite, ARefusedFolderIsJudgedBeforeAnythingIsTriedInIt) {
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* name;
        bool needs_root;
        std::function<std::string(const fs::path& place)> arrange; // answers the refusal's end
    };
    const Case cases[] = {
        {"a folder others can write to", false,
         [](const fs::path& place) {
             fs::permissions(place, fs::perms::all);
             return "other users can write to the folder " + place.string();
         }},
        {"another account's folder", true,
         [](const fs::path& place) {
             EXPECT_EQ(::chown(place.c_str(), OTHER, OTHER), 0);
             return "the folder " + place.string() + " belongs to another user";
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[ skipped ] " << c.name << ": another account's folder needs root\n";
            continue;
        }
        SCOPED_TRACE(c.name);
        TempHome home;
        test::TempDir outside;
        const fs::path place = outside.path() / "place";
        fs::create_directories(place);
        const std::string fault = c.arrange(place);
        // A year ago, so that a folder made and removed within the same clock tick still shows;
        // whole seconds, which every file system keeps.
        const fs::file_time_type long_ago = std::chrono::floor<std::chrono::seconds>(
            fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
        fs::last_write_time(place, long_ago);
        const fs::path path = place / "a" / "b" / "settings.json";
        auto written = atomic_write(path, "{}");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "refusing to write " + path.string() + ": " + fault);
        EXPECT_TRUE(fs::is_empty(place));
        EXPECT_EQ(fs::last_write_time(place), long_ago) << "something was made and removed there";
    }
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

template <class T> std::optional<std::string> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<std::string>(result.error());
}

// Every failure names the file or the folder it failed on, after the words the callers know.
TEST(SafeFiles, FailuresNameTheirFileOrFolder) {
    struct Case {
        std::string name;
        // Sets the failure up in the home; false when this machine cannot (the case is skipped).
        std::function<bool(const TempHome&)> arrange;
        // The operation's error text; none when it succeeded.
        std::function<std::optional<std::string>(const TempHome&)> act;
        std::function<std::string(const TempHome&)> error;
    };
    std::unique_ptr<test::ImmutableFolder> immutable;
    const std::vector<Case> cases = {
        {"a config folder nothing can be created in",
         [&](const TempHome& h) {
             write_file(h.home() / ".codex" / "config.toml", "old");
             immutable = std::make_unique<test::ImmutableFolder>(h.home() / ".codex");
             return immutable->active();
         },
         [](const TempHome& h) {
             return error_of(atomic_write(h.home() / ".codex" / "config.toml", "x"));
         },
         [](const TempHome& h) {
             return "create private file failed: " + (h.home() / ".codex/config.toml").string() +
                    ": Operation not permitted";
         }},
        {"a file where the config folder belongs",
         [](const TempHome& h) {
             write_file(h.home() / ".codex", "a file");
             return true;
         },
         [](const TempHome& h) {
             return error_of(atomic_write(h.home() / ".codex" / "config.toml", "x"));
         },
         [](const TempHome& h) {
             return "create config dir failed: " + (h.home() / ".codex").string() + ": File exists";
         }},
        {"a folder where the file belongs",
         [](const TempHome& h) {
             fs::create_directories(h.home() / "settings.json");
             return true;
         },
         [](const TempHome& h) { return error_of(atomic_write(h.home() / "settings.json", "x")); },
         [](const TempHome& h) {
             return "remove old config failed: " + (h.home() / "settings.json").string() +
                    ": Is a directory";
         }},
        {"a file where the data folder belongs",
         [](const TempHome& h) {
             write_file(h.app_data(), "a file");
             write_file(h.home() / "auth.json", "{}");
             return true;
         },
         [](const TempHome& h) { return error_of(backup_file("codex", h.home() / "auth.json")); },
         [](const TempHome& h) {
             return "create app data dir failed: " + h.app_data().string() + ": File exists";
         }},
        {"a file where the backups belong",
         [](const TempHome& h) {
             write_file(h.app_data() / "backups", "a file");
             write_file(h.home() / "auth.json", "{}");
             return true;
         },
         [](const TempHome& h) { return error_of(backup_file("codex", h.home() / "auth.json")); },
         [](const TempHome& h) {
             return "create backup dir failed: " + (h.app_data() / "backups").string() +
                    ": File exists";
         }},
        {"a file where the agent's backups belong",
         [](const TempHome& h) {
             write_file(h.app_data() / "backups" / "codex", "a file");
             write_file(h.home() / "auth.json", "{}");
             return true;
         },
         [](const TempHome& h) { return error_of(backup_file("codex", h.home() / "auth.json")); },
         [](const TempHome& h) {
             return "create tool backup dir failed: " +
                    (h.app_data() / "backups" / "codex").string() + ": File exists";
         }},
        {"a backup that is gone", [](const TempHome&) { return true; },
         [](const TempHome& h) {
             return error_of(restore_backup(h.home() / "gone", h.home() / "a.json"));
         },
         [](const TempHome& h) {
             return "read backup failed: " + (h.home() / "gone").string() +
                    ": No such file or directory";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (!c.arrange(home)) {
            std::cout << "[ skipped ] " << c.name << ": " << immutable->why_not() << "\n";
            continue;
        }
        auto failed = c.act(home);
        immutable.reset();
        EXPECT_EQ(failed, c.error(home));
    }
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

// The copies of each backed-up file, by the file's path as its folder's index names it.
struct BackupFolder {
    std::map<std::string, std::vector<std::string>> by_path; // contents, in the index's order
    std::set<std::string> loose;                             // files directly in the tool folder
};

BackupFolder backups_in(const fs::path& tool_dir) {
    BackupFolder found;
    for (const auto& entry : fs::directory_iterator(tool_dir)) {
        if (!entry.is_directory()) {
            found.loose.insert(entry.path().filename().string());
            continue;
        }
        std::istringstream index(read_file(entry.path() / BACKUP_INDEX_NAME));
        std::string line;
        std::getline(index, line);
        auto& copies = found.by_path[parse_json(line)->get<std::string>()];
        while (std::getline(index, line)) {
            auto copy = entry.path() / parse_json(line)->get<std::string>();
            if (fs::exists(copy)) {
                copies.push_back(read_file(copy));
            }
        }
    }
    return found;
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
    const fs::path folder = (*made)->parent_path();
    EXPECT_EQ(folder.parent_path(), home.app_data() / "backups" / "codex");
    EXPECT_TRUE(folder.filename().string().starts_with("config.toml-")) << folder;
    EXPECT_EQ(folder.filename().string().size(), std::string("config.toml-").size() + 16);
    EXPECT_TRUE((*made)->filename().string().ends_with("-config.toml"));
    EXPECT_TRUE(backed_up_name((*made)->filename().string()));
    EXPECT_EQ(read_file(**made), "model = 'x'\n");
    EXPECT_EQ(read_file(folder / BACKUP_INDEX_NAME),
              "\"" + source.string() + "\"\n\"" + (*made)->filename().string() + "\"\n");
    EXPECT_EQ(mode_of(**made), 0600u);
    EXPECT_EQ(mode_of(folder / BACKUP_INDEX_NAME), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(home.app_data()), 0700u);

    // What the backup holds is what the caller read, not another look at the file.
    write_file(source, "changed meanwhile\n");
    auto copy = backup_copy("codex", source, "as read\n");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->parent_path(), folder);
    EXPECT_EQ(read_file(*copy), "as read\n");

    // A named pipe is no file to copy, and never waited on.
    ASSERT_EQ(::mkfifo((home.home() / "pipe.json").c_str(), 0600), 0);
    auto pipe = backup_file("codex", home.home() / "pipe.json");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), "backup read " + (home.home() / "pipe.json").string() +
                                " failed: not a regular file (a named pipe)");
}

// Every folder on the way to a backup is judged before anything is made in it: a refused place is
// left exactly as it was, without a backup folder, an index naming the user's file, or an empty
// folder of the program's.
TEST(Backups, NothingIsMadeInARefusedPlace) {
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* name;
        bool needs_root;
        // Sets the place up; answers the refusal's end.
        std::function<std::string(const TempHome&, const fs::path& place)> arrange;
    };
    const Case cases[] = {
        {"the backups folder a link into another account's folder", true,
         [](const TempHome& h, const fs::path& place) {
             EXPECT_EQ(::chown(place.c_str(), OTHER, OTHER), 0);
             fs::create_directories(h.app_data());
             fs::create_directory_symlink(place, h.app_data() / "backups");
             return "refusing to write " + (h.app_data() / "backups").string() + ": the folder " +
                    place.string() + " belongs to another user";
         }},
        {"the tool's folder a link into a folder everyone can write to", false,
         [](const TempHome& h, const fs::path& place) {
             fs::permissions(place, fs::perms::all);
             fs::create_directories(h.app_data() / "backups");
             fs::create_directory_symlink(place, h.app_data() / "backups" / "codex");
             return "refusing to write " + (h.app_data() / "backups" / "codex").string() +
                    ": other users can write to the folder " + place.string();
         }},
        {"the file's own backup folder another account's dangling link", true,
         [](const TempHome& h, const fs::path& place) {
             const fs::path tool = h.app_data() / "backups" / "codex";
             fs::create_directories(tool);
             // Named as the program names the folder of this file's copies.
             const fs::path source = h.home() / ".codex" / "config.toml";
             const fs::path folder =
                 tool / ("config.toml-" + platform::sha256_hex(source.native()).substr(0, 16));
             fs::create_directory_symlink(place / "later", folder);
             EXPECT_EQ(::lchown(folder.c_str(), OTHER, OTHER), 0);
             return "refusing to write " + (folder / BACKUP_INDEX_NAME).string() + ": the link " +
                    folder.string() + " belongs to another user";
         }},
        {"one folder further: ~/.config a link into another account's folder", true,
         [](const TempHome& h, const fs::path& place) {
             EXPECT_EQ(::chown(place.c_str(), OTHER, OTHER), 0);
             fs::create_directory_symlink(place, h.roaming());
             return "refusing to write " + h.app_data().string() + ": the folder " +
                    place.string() + " belongs to another user";
         }},
        {"one folder further: ~/.config writable by everyone, the data folder not made yet", false,
         [](const TempHome& h, const fs::path& place) {
             fs::create_directory_symlink(place, h.roaming());
             fs::permissions(place, fs::perms::all);
             return "refusing to write " + h.app_data().string() +
                    ": other users can write to the folder " + place.string();
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        TempHome home;
        test::TempDir outside;
        const fs::path place = outside.path() / "place";
        fs::create_directories(place);
        const fs::path source = home.home() / ".codex" / "config.toml";
        write_file(source, "model = 'x'\n");
        const std::string refusal = c.arrange(home, place);
        auto made = backup_file("codex", source);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(), refusal) << c.name;
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(place)) {
            left.push_back(entry.path().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << c.name << ": the place is as it was";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the cases of another account's folders and links: they need root "
                        "(CI runs as root)";
    }
}

TEST(Backups, SameFileTwiceInOneMillisecondBothSucceed) {
    TempHome home;
    auto source = home.home() / "auth.json";
    std::set<fs::path> made;
    for (int i = 0; i < 5; ++i) {
        write_file(source, "{\"run\": " + std::to_string(i) + "}");
        auto backup = backup_file("codex", source);
        ASSERT_TRUE(backup) << backup.error();
        made.insert(**backup);
    }
    EXPECT_EQ(made.size(), 5u);
}

// Pruning goes by the order the index lists the copies in: the first one and the newest ten
// stay, whatever their names (the local time) say.
TEST(Backups, PruningFollowsTheIndex) {
    TempHome home;
    const fs::path folder = home.app_data() / "backups" / "pi" / "models.json-0123456789abcdef";
    std::string index = "\"/home/u/.pi/agent/models.json\"\n";
    std::vector<std::string> names;
    for (int i = 0; i < 14; ++i) {
        // The names run backwards: the clock was set back before every copy.
        names.push_back(backup_file_name("models.json", 2026, 1, 1, 0, 0, 59 - i, 0));
        write_file(folder / names.back(), "copy " + std::to_string(i));
        index += "\"" + names.back() + "\"\n";
    }
    write_file(folder / BACKUP_INDEX_NAME, index);
    write_file(folder / "notes.txt", "the user's own");
    write_file(folder / backup_file_name("models.json", 2020, 1, 1, 0, 0, 0, 0), "unlisted");
    const fs::path kept = folder / names[2];
    ASSERT_TRUE(prune_backups(folder, std::vector<fs::path>{kept}));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.insert(read_file(entry.path()));
    }
    std::set<std::string> expected = {"copy 0", "copy 2", "the user's own", index};
    for (int i = 4; i < 14; ++i) {
        expected.insert("copy " + std::to_string(i));
    }
    EXPECT_EQ(left, expected) << "copies 1 and 3 and the unlisted one go";

    // Without an index nothing is known to be old, and nothing goes.
    fs::remove(folder / BACKUP_INDEX_NAME);
    for (int i = 20; i < 35; ++i) {
        write_file(folder / backup_file_name("models.json", 2026, 1, 2, 0, 0, i, 0), "more");
    }
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    ASSERT_TRUE(prune_backups(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
}

// What the backup folder keeps after some runs of a configurator, each run backing up its files
// once. For every file path: the copy of the file before the program first changed it, and the
// ten newest, in the order they were made whatever the local clock or the copies' times say.
struct BackupScenario {
    std::string name;
    // The files each run backs up, in order, as paths under the home; the content of a file in
    // run r is its path, "@" and r.
    std::vector<std::vector<std::string>> runs;
    // Local times the copies are named after, one second apart: from `clock` for the runs before
    // `clock_back_at`, an hour earlier from then on; the real clock when unset.
    std::optional<platform::LocalTime> clock;
    std::size_t clock_back_at = 0;
    // Each copy's modification time set an hour ahead of the real clock (copies made before the
    // clock went back), for the runs before this one.
    std::size_t future_times_until = 0;
    // Runs that back up what an earlier run did, unchanged (a run refused before it writes, tried
    // again): run -> that earlier run.
    std::map<std::size_t, std::size_t> same_as;
    // Files left by an earlier version directly in the tool folder: name and content.
    std::map<std::string, std::string> loose;
    // The runs whose copies are left, for every path.
    std::map<std::string, std::vector<int>> left;
};

std::string run_content(const std::string& source, int run) {
    return source + "@" + std::to_string(run);
}

std::vector<int> runs_from(std::initializer_list<int> first, int from, int to) {
    std::vector<int> runs(first);
    for (int r = from; r <= to; ++r) {
        runs.push_back(r);
    }
    return runs;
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
            s.left[file] = {0};
        }
        scenarios.push_back(std::move(s));
    }
    {
        // Claude Desktop's files: four of the same name in different folders, each its own.
        BackupScenario s{.name = "twelve runs over four folders of one file name"};
        std::vector<std::string> files = {
            "Claude/claude_desktop_config.json", "Claude-Data/claude_desktop_config.json",
            "Packaged/claude_desktop_config.json", "Claude-3p/claude_desktop_config.json",
            "Claude-3p/configLibrary/_meta.json"};
        s.runs.assign(12, files);
        for (const auto& file : files) {
            s.left[file] = runs_from({0}, 2, 11);
        }
        scenarios.push_back(std::move(s));
    }
    {
        // Ten runs in the last hour of summer time; then the clock goes back an hour, and three
        // runs name their copies with times that sort before all ten.
        BackupScenario s{.name = "the clock set back an hour"};
        s.runs.assign(13, {".grok/config.toml"});
        s.clock = platform::LocalTime{2026, 10, 25, 2, 50, 0, 0};
        s.clock_back_at = 10;
        s.left[".grok/config.toml"] = runs_from({0}, 3, 12);
        scenarios.push_back(std::move(s));
    }
    {
        // The copies of ten runs carry times an hour ahead of the clock, which went back since.
        BackupScenario s{.name = "copies an hour ahead of the clock"};
        s.runs.assign(12, {".kimi/config.toml"});
        s.future_times_until = 10;
        s.left[".kimi/config.toml"] = runs_from({0}, 2, 11);
        scenarios.push_back(std::move(s));
    }
    {
        // Left by earlier versions directly in the tool folder: twelve copies of one file name,
        // others of other files, and files that are no backups. None of them is deleted.
        BackupScenario s{.name = "a folder holding copies of earlier versions"};
        for (int i = 0; i < 12; ++i) {
            s.loose[backup_file_name("settings.json", 2025, 1, 1, 0, 0, 0, i)] =
                "old settings " + std::to_string(i);
        }
        s.loose[backup_file_name("auth.json", 2025, 1, 1, 0, 0, 1, 0)] = "old auth";
        s.loose["notes.txt"] = "the user's own notes";
        s.runs.assign(11, {".claude/settings.json"});
        s.left[".claude/settings.json"] = runs_from({0}, 1, 10);
        scenarios.push_back(std::move(s));
    }
    {
        // Four versions of the file, then twelve runs that find a fifth and are refused: the
        // refused file is kept once, and versions 2 and 3 stay. A version that comes back after
        // another one is a new copy again, and its older copy goes.
        BackupScenario s{.name = "a file backed up again unchanged"};
        s.runs.assign(18, {".hermes/config.yaml"});
        for (std::size_t run = 5; run < 16; ++run) {
            s.same_as[run] = 4;
        }
        s.same_as[16] = 2;
        s.same_as[17] = 2;
        s.left[".hermes/config.yaml"] = {0, 1, 3, 4, 2};
        scenarios.push_back(std::move(s));
    }
    {
        // A file that goes back and forth between two versions (A and B by turns, after a first
        // one and a C): each version is kept once, its newest copy, so the ten newest copies are
        // ten versions and C is not pushed out by copies of A and B.
        BackupScenario s{.name = "a file going back and forth between two versions"};
        s.runs.assign(14, {".codex/config.toml"});
        for (std::size_t run = 4; run < 14; ++run) {
            s.same_as[run] = run % 2 == 0 ? 2 : 3;
        }
        s.left[".codex/config.toml"] = {0, 1, 2, 3};
        scenarios.push_back(std::move(s));
    }
    return scenarios;
}

TEST(Backups, WhatTheFolderKeeps) {
    for (const auto& scenario : backup_scenarios()) {
        SCOPED_TRACE(scenario.name);
        TempHome home;
        const fs::path folder = home.app_data() / "backups" / "tool";
        for (const auto& [name, content] : scenario.loose) {
            write_file(folder / name, content);
        }
        BackupHooks hooks;
        int ticks = 0;
        std::size_t run = 0;
        if (scenario.clock) {
            hooks.local_time = [&] {
                platform::LocalTime time = *scenario.clock;
                if (run >= scenario.clock_back_at) {
                    time.hour -= 1;
                }
                int seconds = time.second + ticks++;
                time.second = seconds % 60;
                time.minute += seconds / 60;
                return time;
            };
        }
        const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
        for (run = 0; run < scenario.runs.size(); ++run) {
            std::vector<fs::path> made_in_run;
            for (const auto& source : scenario.runs[run]) {
                auto same = scenario.same_as.find(run);
                const std::string content = run_content(
                    source, static_cast<int>(same == scenario.same_as.end() ? run : same->second));
                write_file(home.home() / source, content);
                auto made = backup_copy("tool", home.home() / source, content, made_in_run, hooks);
                ASSERT_TRUE(made) << made.error();
                made_in_run.push_back(*made);
                if (run < scenario.future_times_until) {
                    fs::last_write_time(*made, ahead);
                }
            }
            for (const auto& copy : made_in_run) {
                EXPECT_TRUE(fs::exists(copy)) << copy << " made in run " << run;
            }
        }

        BackupFolder found = backups_in(folder);
        std::map<std::string, std::vector<std::string>> expected;
        for (const auto& [source, runs] : scenario.left) {
            auto& contents = expected[(home.home() / source).string()];
            for (int r : runs) {
                contents.push_back(run_content(source, r));
            }
        }
        EXPECT_EQ(found.by_path, expected);
        std::set<std::string> loose;
        for (const auto& [name, content] : scenario.loose) {
            loose.insert(name);
            EXPECT_EQ(read_file(folder / name), content);
        }
        EXPECT_EQ(found.loose, loose);
    }
}

// A run killed (kill -9) while it backs a file up, before the copy's bytes are written or once
// the index lists the copy: that copy is never taken for the file's first one. The next run clears
// what the killed one left and copies the file as it still is; that copy stays the first one
// however many versions follow.
TEST(Backups, ACopyKilledBeforeItIsWholeIsNeverTheFirstOne) {
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "killed once the index lists the copy"
                            : "killed before the copy's bytes are written");
        TempHome home;
        const fs::path file = home.home() / ".codex" / "config.toml";
        const std::string original = "model = \"o3\"\n";
        write_file(file, original);
        // Each copy named a second after the one before, so that none takes the killed one's name.
        int seconds = 0;
        BackupHooks hooks;
        hooks.local_time = [&] { return platform::LocalTime{2026, 5, 1, 12, 0, seconds++, 0}; };
        BackupHooks dying = hooks;
        (listed ? dying.after_copy_listed : dying.before_copy_written) = [](const fs::path&) {
            ::raise(SIGKILL);
        };
        auto killed = test::run_in_child([&] {
            auto copy = backup_copy("codex", file, original, {}, dying);
            return copy ? std::string("the copy was made") : copy.error();
        });
        EXPECT_EQ(killed.text, "killed by SIGKILL");

        seconds = 1;
        clear_leftovers("codex", std::vector<fs::path>{file});
        for (int version = 0; version <= 11; ++version) {
            const std::string bytes =
                version == 0 ? original : "model = \"v" + std::to_string(version) + "\"\n";
            write_file(file, bytes);
            auto copy = backup_copy("codex", file, bytes, {}, hooks);
            ASSERT_TRUE(copy) << copy.error();
        }
        const fs::path tool = home.app_data() / "backups" / "codex";
        const auto copies = backups_in(tool).by_path[file.string()];
        ASSERT_EQ(copies.size(), 1u + MAX_BACKUPS_PER_TOOL);
        EXPECT_EQ(copies.front(), original) << "the file as it was before the first change";
        for (const auto& folder : fs::directory_iterator(tool)) {
            EXPECT_EQ(temporaries(folder.path()), std::vector<std::string>()) << folder.path();
        }
    }
}

// The contents of the files in the tool's folders whose names are of the backup form (copies).
std::multiset<std::string> named_copies(const fs::path& tool_dir) {
    std::multiset<std::string> found;
    for (const auto& folder : fs::directory_iterator(tool_dir)) {
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (backed_up_name(entry.path().filename().string())) {
                found.insert(read_file(entry.path()));
            }
        }
    }
    return found;
}

// A name of the backup form always holds a whole copy. A run killed while it writes a copy's
// bytes (by the size limit of files set for it: the system ends the process once 4 KiB of the
// 64 KiB are on disk) leaves those bytes under no such name; the next run clears them, and the
// file as it still is becomes its first copy, which stays however many versions follow.
TEST(Backups, ACopyCutShortIsNeverUnderACopysName) {
    TempHome home;
    const fs::path file = home.home() / ".codex" / "config.toml";
    std::string original = "# kept by hand\n";
    while (original.size() < 64 * 1024) {
        original += "[projects.\"/home/me/p" + std::to_string(original.size()) + "\"]\n";
    }
    write_file(file, original);
    int seconds = 0;
    BackupHooks hooks;
    hooks.local_time = [&] { return platform::LocalTime{2026, 5, 1, 12, 0, seconds++, 0}; };
    auto killed = test::run_in_child([&] {
        const rlimit no_core{0, 0};
        const rlimit small_files{4096, 4096};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0 ||
            ::setrlimit(RLIMIT_FSIZE, &small_files) != 0) {
            return std::string("cannot limit the size of files");
        }
        auto copy = backup_copy("codex", file, original, {}, hooks);
        return copy ? std::string("the copy was made") : copy.error();
    });
    ASSERT_EQ(killed.text, "killed by SIGXFSZ");
    const fs::path tool = home.app_data() / "backups" / "codex";
    EXPECT_EQ(named_copies(tool), std::multiset<std::string>()) << "the cut copy has no name";

    clear_leftovers("codex", std::vector<fs::path>{file});
    std::vector<std::string> versions = {original};
    for (int version = 1; version <= 11; ++version) {
        versions.push_back("model = \"v" + std::to_string(version) + "\"\n");
    }
    for (const auto& bytes : versions) {
        write_file(file, bytes);
        auto copy = backup_copy("codex", file, bytes, {}, hooks);
        ASSERT_TRUE(copy) << copy.error();
    }
    versions.erase(versions.begin() + 1); // the oldest version after the first goes
    EXPECT_EQ(named_copies(tool), std::multiset<std::string>(versions.begin(), versions.end()));
    for (const auto& folder : fs::directory_iterator(tool)) {
        EXPECT_EQ(temporaries(folder.path()), std::vector<std::string>()) << folder.path();
    }
}

// A line of the index cut short (the disk filled while a copy's line was appended, and nothing
// followed it) loses nothing after it: the next line stands alone, and the copies listed after the
// cut are known in the order they were made. The newest of them is the newest copy (the same
// bytes again add none), and pruning keeps the first copy and the ten newest versions.
TEST(Backups, ACutIndexLineLosesNothingAfterIt) {
    TempHome home;
    const fs::path file = home.home() / ".codex" / "config.toml";
    int seconds = 0;
    BackupHooks hooks;
    hooks.local_time = [&] { return platform::LocalTime{2026, 5, 1, 12, 0, seconds++, 0}; };
    auto version = [](int n) { return "model = \"v" + std::to_string(n) + "\"\n"; };
    auto back_up = [&](int n) {
        write_file(file, version(n));
        auto copy = backup_copy("codex", file, version(n), {}, hooks);
        EXPECT_TRUE(copy) << copy.error();
        return copy.value_or(fs::path());
    };
    const fs::path folder = back_up(0).parent_path();
    back_up(1);
    std::ofstream(folder / BACKUP_INDEX_NAME, std::ios::app) << "\"20260501-120002-00";

    const fs::path after_cut = back_up(2);
    EXPECT_EQ(back_up(2), after_cut) << "the copy listed after the cut line is the newest";
    for (int n = 3; n <= 12; ++n) {
        back_up(n);
    }
    EXPECT_EQ(back_up(12).filename(), backup_file_name(file, 2026, 5, 1, 12, 0, 12, 0));
    std::multiset<std::string> expected = {version(0)};
    for (int n = 3; n <= 12; ++n) {
        expected.insert(version(n));
    }
    EXPECT_EQ(named_copies(folder.parent_path()), expected);
}

// Earlier versions of the program listed a copy before writing it and removed it when the write
// failed (a full disk): their index may list first a copy that is not there. The first copy is
// the first one listed that is there, and stays however many versions follow.
TEST(Backups, AFirstListedCopyThatIsNotThereIsNoneOfThem) {
    TempHome home;
    const fs::path file = home.home() / ".codex" / "config.toml";
    const fs::path folder = home.app_data() / "backups" / "codex" /
                            ("config.toml-" + platform::sha256_hex(file.native()).substr(0, 16));
    write_file(folder / BACKUP_INDEX_NAME, json_quote(file.string()) + "\n\"" +
                                               backup_file_name(file, 2025, 1, 1, 0, 0, 0, 0) +
                                               "\"\n");
    int seconds = 0;
    BackupHooks hooks;
    hooks.local_time = [&] { return platform::LocalTime{2026, 5, 1, 12, 0, seconds++, 0}; };
    std::vector<std::string> versions;
    for (int version = 0; version <= 11; ++version) {
        versions.push_back("model = \"v" + std::to_string(version) + "\"\n");
        write_file(file, versions.back());
        auto copy = backup_copy("codex", file, versions.back(), {}, hooks);
        ASSERT_TRUE(copy) << copy.error();
    }
    const auto tool = home.app_data() / "backups" / "codex";
    auto copies = backups_in(tool).by_path[file.string()];
    ASSERT_EQ(copies.size(), 1u + MAX_BACKUPS_PER_TOOL);
    EXPECT_EQ(copies.front(), versions.front()) << "the file before the program changed it";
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

// Another program changes a file between the caller's read and the write: nothing of the
// changes stays, and what the other program wrote is there.
TEST(ChangeFilesChecked, AFileChangedSinceItWasReadIsNotReplaced) {
    // When the other program writes.
    enum class When {
        before_look,   // before the file is looked at
        after_look,    // between the look and the swap (or the rename)
        late,          // into the file it opened before the swap, right after the comparison
        still_open,    // into the file it holds open from before the swap, after the changes
        after_swap,    // over the new file by name, from what it read before the swap
        before_rename, // where the file system cannot swap: between the look and the rename
        // Where the file system cannot swap, into the file about to be replaced, once it has its
        // second name: in place just before the rename, or through a descriptor opened there and
        // written only after the changes.
        into_old_before_rename,
        into_old_after_rename,
        // Where the file system cannot swap, a save by rename (a file of its own renamed over the
        // target) just before the rename: after the old file got its second name, or, where the
        // file system cannot link either, after the old file held still.
        saved_by_rename_before_rename,
    };
    struct Case {
        std::string name;
        bool existed; // whether the changed file existed when it was read
        When when;
        bool delete_it;   // the change deletes the file
        bool link = true; // whether the file system can give a file a second name
    };
    for (const auto& c : std::vector<Case>{
             {"written over before the look", true, When::before_look, false},
             {"written over between the look and the swap", true, When::after_look, false},
             {"created before the look", false, When::before_look, false},
             {"created between the look and the rename", false, When::after_look, false},
             {"deleted, written over before the look", true, When::before_look, true},
             {"written into after the comparison, opened before the swap", true, When::late, false},
             {"written into after the changes, opened before the swap", true, When::still_open,
              false},
             {"written over by name from what was there before the swap", true, When::after_swap,
              false},
             {"edited just before the rename, without swaps", true, When::before_rename, false},
             {"deleted, written into after the comparison, opened before", true, When::late, true},
             {"without swaps, written into the old file just before the rename", true,
              When::into_old_before_rename, false},
             {"without swaps, opened before the rename and written into after it", true,
              When::into_old_after_rename, false},
             {"without swaps, saved by rename once the old file has its second name", true,
              When::saved_by_rename_before_rename, false},
             {"without swaps or links, saved by rename once the old file held still", true,
              When::saved_by_rename_before_rename, false, false},
         }) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto first = home.home() / "first.json";
        auto second = home.home() / "second.toml";
        write_file(first, "first as read");
        if (c.existed) {
            write_file(second, "second as read");
        }
        auto first_read = read_snapshot(first);
        auto second_read = read_snapshot(second);
        ASSERT_TRUE(first_read && second_read);
        const std::string theirs = "written by another program";
        // The other program's own open file, from before the changes.
        int held = -1;
        AtomicWriteHooks hooks;
        switch (c.when) {
        case When::before_look:
            hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                if (target == second) {
                    write_file(second, theirs);
                }
                return {};
            };
            if (c.delete_it) {
                // A deletion has no temporary file: the other program writes before the changes.
                write_file(second, theirs);
            }
            break;
        case When::after_look:
        case When::before_rename:
            hooks.after_check = [&](const fs::path& target) {
                if (target == second) {
                    write_file(second, theirs);
                }
            };
            if (c.when == When::before_rename) {
                hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> {
                    return false;
                };
            }
            break;

        case When::late:
            // The file it writes into now has the name the comparison found it under.
            hooks.after_compare = [&](const fs::path& replaced, const fs::path& target) {
                if (target == second) {
                    write_file(replaced, theirs);
                }
            };
            break;
        case When::still_open:
            if (!platform::look_at_file(second)->open_for_writing) {
                std::cout << "[ skipped ] " << c.name
                          << ": this file system cannot tell whether a file is open for writing\n";
                continue;
            }
            held = ::open(second.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            break;
        case When::after_swap:
            hooks.after_compare = [&](const fs::path&, const fs::path& target) {
                if (target == second) {
                    write_file(second, theirs);
                }
            };
            break;
        case When::into_old_before_rename:
        case When::into_old_after_rename:
            if (c.when == When::into_old_after_rename &&
                !platform::look_at_file(second)->open_for_writing) {
                std::cout << "[ skipped ] " << c.name
                          << ": this file system cannot tell whether a file is open for writing\n";
                continue;
            }
            hooks.before_rename = [&](const fs::path& target) {
                if (target != second) {
                    return;
                }
                if (c.when == When::into_old_before_rename) {
                    write_file(second, theirs);
                } else {
                    held = ::open(second.c_str(), O_WRONLY | O_CLOEXEC);
                }
            };
            break;
        case When::saved_by_rename_before_rename:
            hooks.before_rename = [&](const fs::path& target) {
                if (target == second) {
                    const fs::path own = home.home() / "their-save.tmp";
                    write_file(own, theirs);
                    ASSERT_EQ(::rename(own.c_str(), second.c_str()), 0);
                }
            };
            break;
        }
        if (c.when == When::into_old_before_rename || c.when == When::into_old_after_rename ||
            c.when == When::saved_by_rename_before_rename) {
            hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        }
        if (!c.link) {
            hooks.link = [](const fs::path&, const fs::path&) -> Status {
                return fail("Operation not permitted");
            };
        }
        std::vector<FileChange> changes = {
            {first, "first new", &*first_read},
            {second, c.delete_it ? std::nullopt : std::optional<std::string>("second new"),
             &*second_read},
        };
        auto changed = change_files_checked(changes, hooks);
        if (held >= 0) {
            EXPECT_EQ(::ftruncate(held, 0), 0);
            EXPECT_EQ(::pwrite(held, theirs.data(), theirs.size(), 0),
                      static_cast<ssize_t>(theirs.size()));
            ::close(held);
        }
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, ChangedMeanwhile(ChangedFile{second}));
        EXPECT_EQ(read_file(first), "first as read") << "the earlier change is undone";
        EXPECT_EQ(read_file(second), theirs);
        EXPECT_TRUE(temporaries(home.home()).empty());

        if (c.when == When::before_look) {
            auto failed = change_files_atomically(changes, hooks);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), second.string() + " was changed by another program while "
                                                        "it was being written; nothing was "
                                                        "changed");
        }
    }
}

// On a file system that cannot swap, the new file is renamed over the old one. Another program
// rewrites the new file in place after that (here while the next change is made): the changes are
// not done and the others are undone. Where the old file was kept by a second name, that is a
// file changed meanwhile as any other (the change may be made again); where the file system has no
// hard links either, the rename dropped the old file, and the outcome says the file was changed
// only after it was replaced (so the run does not make the change again).
TEST(ChangeFilesChecked, WithoutSwapsAFileRewrittenAfterItsRenameIsNotDone) {
    for (bool can_link : {true, false}) {
        SCOPED_TRACE(can_link ? "with hard links" : "without hard links");
        TempHome home;
        auto first = home.home() / "first.toml";
        auto second = home.home() / "second.json";
        write_file(first, "first as read");
        write_file(second, "second as read");
        auto first_read = read_snapshot(first);
        auto second_read = read_snapshot(second);
        ASSERT_TRUE(first_read && second_read);
        const std::string theirs = "written by another program";
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        if (!can_link) {
            hooks.link = [](const fs::path&, const fs::path&) -> Status {
                return fail("Operation not permitted");
            };
        }
        hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
            if (target == second) {
                int fd = ::open(first.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::write(fd, theirs.data(), theirs.size()),
                          static_cast<ssize_t>(theirs.size()));
                ::close(fd);
            }
            return {};
        };
        auto changed = change_files_checked(
            {{first, "first new", &*first_read}, {second, "second new", &*second_read}}, hooks);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, ChangedMeanwhile(ChangedFile{first, !can_link}));
        EXPECT_EQ(read_file(first), theirs);
        EXPECT_EQ(read_file(second), "second as read") << "the other change is undone";
        EXPECT_TRUE(temporaries(home.home()).empty());
    }
}

// On a file system that cannot swap, another program saves a file by rename (a file of its own
// renamed over it) right before a rename over that file: the change's rename, the rename that
// puts the old file back when the changes are undone, or both. Before the last look, the save is
// found and stays. After it, the rename replaces the save, which is gone: the outcome names each
// save lost, never that the change was made or that nothing was.
TEST(ChangeFilesChecked, WithoutSwapsASaveARenameReplacedIsTold) {
    enum class When {
        change_rename,   // after the last look before the change's rename
        put_back_rename, // after the last look before the rename that puts the old file back
        put_back_link,   // once the new file got its second name, before it is put back
        both_renames,    // after the last look before the change's rename, and again before
                         // the rename that puts the file back
    };
    struct Case {
        std::string name;
        When when;
        bool can_link = true;
    };
    for (const auto& c : std::vector<Case>{
             {"before the change's rename, with hard links", When::change_rename},
             {"before the change's rename, without hard links", When::change_rename, false},
             {"before the rename that puts the old file back", When::put_back_rename},
             {"before the last look when the old file is put back", When::put_back_link},
             {"before both renames of one file", When::both_renames},
         }) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (!platform::NameWatch::start(home.home())) {
            GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
        }
        auto first = home.home() / "first.toml";
        auto second = home.home() / "second.json";
        write_file(first, "first as read");
        write_file(second, "second as read");
        auto first_read = read_snapshot(first);
        auto second_read = read_snapshot(second);
        ASSERT_TRUE(first_read && second_read);
        const bool putting_back = c.when != When::change_rename && c.when != When::both_renames;
        const fs::path saved = putting_back ? first : second;
        auto save = [&] {
            const fs::path own = home.home() / "their-save.tmp";
            write_file(own, "saved by another program");
            ASSERT_EQ(::rename(own.c_str(), saved.c_str()), 0);
        };
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        // The first rename over `saved` (and link of it) is the change's, the second one puts
        // the old file back.
        int renames = 0;
        int links = 0;
        hooks.after_last_look = [&](const fs::path& target) {
            if (target != saved || c.when == When::put_back_link) {
                return;
            }
            ++renames;
            if (renames == (putting_back ? 2 : 1) ||
                (c.when == When::both_renames && renames == 2)) {
                save();
            }
        };
        hooks.link = [&](const fs::path& existing, const fs::path& name) -> Status {
            if (!c.can_link) {
                return fail("Operation not permitted");
            }
            KAVREL_TRY(platform::hard_link(existing, name));
            if (existing == saved && ++links == 2 && c.when == When::put_back_link) {
                save();
            }
            return {};
        };
        if (putting_back) {
            // The second change finds its file changed, so the first one is undone.
            hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                if (target == second) {
                    write_file(second, "written by another program");
                }
                return {};
            };
        }
        const std::vector<FileChange> changes = {{first, "first new", &*first_read},
                                                 {second, "second new", &*second_read}};
        auto changed = change_files_checked(changes, hooks);
        EXPECT_TRUE(temporaries(home.home()).empty());
        const std::string changed_by = " was changed by another program while it was being written";
        const std::string lost = saved.string() + changed_by +
                                 "; the version it saved just as the file was replaced "
                                 "is lost";
        const std::string lost_putting_back =
            saved.string() + changed_by +
            "; the version it saved just as the file was put back "
            "is lost";
        switch (c.when) {
        case When::change_rename:
        case When::both_renames: {
            const bool both = c.when == When::both_renames;
            ASSERT_TRUE(changed) << changed.error();
            ChangedFile expected{.path = second, .lost = {{second}}};
            if (both) {
                expected.lost.push_back({.path = second, .putting_back = true});
            }
            EXPECT_EQ(*changed, ChangedMeanwhile(expected));
            EXPECT_EQ(read_file(first), "first as read") << "the earlier change is undone";
            EXPECT_EQ(read_file(second), "second as read") << "the change is undone";
            renames = 0;
            auto failed = change_files_atomically(changes, hooks);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), both ? lost + "; " + lost_putting_back : lost);
            break;
        }
        case When::put_back_rename:
            ASSERT_TRUE(changed) << changed.error();
            EXPECT_EQ(*changed,
                      ChangedMeanwhile(ChangedFile{
                          .path = second, .lost = {{.path = first, .putting_back = true}}}));
            EXPECT_EQ(read_file(first), "first as read") << "the change is undone";
            EXPECT_EQ(read_file(second), "written by another program");
            renames = 0;
            write_file(second, "second as read");
            EXPECT_EQ(change_files_atomically(changes, hooks).error(),
                      second.string() + changed_by + "; " + lost_putting_back);
            break;
        case When::put_back_link:
            ASSERT_TRUE(changed) << changed.error();
            EXPECT_EQ(*changed, ChangedMeanwhile(ChangedFile{second}));
            EXPECT_EQ(read_file(first), "saved by another program") << "the later save stays";
            EXPECT_EQ(read_file(second), "written by another program");
            break;
        }
    }
}

// On a file system that cannot swap, the last look before the rename has two layers, and each
// holds on its own: the look at the file (still the one that got the second name, or the same
// bytes with nobody writing into them) and the watch of the folder (no other file came to the
// name). Another program saves the file by rename before that look; the change is not made, and
// the file stays that program's. A watch that sees nothing (of another folder) leaves the look
// alone; a save of the very bytes read is left to the watch.
TEST(ChangeFilesChecked, WithoutSwapsEachLayerOfTheLastLookHolds) {
    enum class Save { other_bytes, same_bytes, same_bytes_still_written };
    struct Case {
        const char* name;
        Save save;
        bool blind; // the watch is of another, empty folder
    };
    for (const auto& c : {
             Case{"another version, the watch seeing nothing", Save::other_bytes, true},
             Case{"the bytes read, found by the watch", Save::same_bytes, false},
             Case{"the bytes read, still being written, the watch seeing nothing",
                  Save::same_bytes_still_written, true},
         }) {
        SCOPED_TRACE(c.name);
        TempHome home;
        test::TempDir elsewhere;
        const fs::path file = home.home() / "config.toml";
        const std::string as_read = "model = \"o3\"\n";
        write_file(file, as_read);
        if (c.save == Save::same_bytes_still_written &&
            !platform::look_at_file(file)->open_for_writing) {
            GTEST_SKIP() << "this file system cannot tell whether a file is open for writing";
        }
        if (!c.blind && !platform::NameWatch::start(home.home())) {
            GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
        }
        auto read = read_snapshot(file);
        ASSERT_TRUE(read);
        const std::string theirs = c.save == Save::other_bytes ? "model = \"theirs\"\n" : as_read;
        int writer = -1;
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        if (c.blind) {
            hooks.watch = [&](const fs::path&) {
                return platform::NameWatch::start(elsewhere.path());
            };
        }
        hooks.before_rename = [&](const fs::path& target) {
            const fs::path own = home.home() / "their-save.tmp";
            write_file(own, theirs);
            if (c.save == Save::same_bytes_still_written) {
                writer = ::open(own.c_str(), O_WRONLY | O_CLOEXEC);
            }
            ASSERT_EQ(::rename(own.c_str(), target.c_str()), 0);
        };
        auto changed = change_files_checked({{file, "model = \"new\"\n", &*read}}, hooks);
        if (writer >= 0) {
            // The other program goes on writing the file it saved.
            const std::string more = "model = \"theirs, finished\"\n";
            EXPECT_EQ(::ftruncate(writer, 0), 0);
            EXPECT_EQ(::pwrite(writer, more.data(), more.size(), 0),
                      static_cast<ssize_t>(more.size()));
            ::close(writer);
        }
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, ChangedMeanwhile(ChangedFile{file}));
        EXPECT_EQ(read_file(file), c.save == Save::same_bytes_still_written
                                       ? "model = \"theirs, finished\"\n"
                                       : theirs);
        EXPECT_TRUE(temporaries(home.home()).empty());
    }
}

// Where the watch cannot tell, no rename is said to be safe. Without a watch (here one the system
// refuses) no rename is made: the change is refused, naming why, and nothing is changed. A watch
// that lost track of the folder (more names came and went than the system queues) counts as a
// change before the rename, and after it makes the outcome a possible loss: the change is undone.
TEST(ChangeFilesChecked, WithoutSwapsAWatchThatCannotTellIsNoPass) {
    enum class When { no_watch, lost_track_before, lost_track_after };
    for (When when : {When::no_watch, When::lost_track_before, When::lost_track_after}) {
        for (bool can_link : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(when)) +
                         (can_link ? " with hard links" : " without hard links"));
            TempHome home;
            const fs::path file = home.home() / "config.toml";
            write_file(file, "as read");
            if (when != When::no_watch && !platform::NameWatch::start(home.home())) {
                GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
            }
            auto read = read_snapshot(file);
            ASSERT_TRUE(read);
            AtomicWriteHooks hooks;
            hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
            if (!can_link) {
                hooks.link = [](const fs::path&, const fs::path&) -> Status {
                    return fail("Operation not permitted");
                };
            }
            int floods = 0;
            switch (when) {
            case When::no_watch:
                hooks.watch = [](const fs::path&) -> Result<platform::NameWatch> {
                    return fail("the limit of inotify instances for this user is reached");
                };
                break;
            case When::lost_track_before:
                hooks.before_rename = [&](const fs::path& target) {
                    if (floods++ == 0) {
                        test::flood_names(target.parent_path());
                    }
                };
                break;
            case When::lost_track_after:
                hooks.after_last_look = [&](const fs::path& target) {
                    if (floods++ == 0) {
                        test::flood_names(target.parent_path());
                    }
                };
                break;
            }
            auto changed = change_files_checked({{file, "new", &*read}}, hooks);
            EXPECT_TRUE(temporaries(home.home()).empty());
            EXPECT_EQ(read_file(file), "as read");
            if (when == When::no_watch) {
                ASSERT_FALSE(changed);
                EXPECT_EQ(changed.error(),
                          "replace config failed: " + file.string() + ": cannot watch the folder " +
                              home.home().string() +
                              " for a save of another program, which a rename could replace "
                              "unseen: the limit of inotify instances for this user is reached");
                continue;
            }
            ASSERT_TRUE(changed) << changed.error();
            EXPECT_EQ(*changed,
                      when == When::lost_track_before
                          ? ChangedMeanwhile(ChangedFile{file})
                          : ChangedMeanwhile(ChangedFile{
                                .path = file, .lost = {{.path = file, .possible = true}}}));
        }
    }
}

// On a file system that cannot swap, the renames of changes made as one, and the renames that put
// the files back, need a watch of the folders they are made in. Another program takes the last of
// the system's watches between two of the changes (each in a folder of its own): the changes
// hold what putting them back needs from the first change on, so they are made. Taken before the
// first change, they are refused with nothing changed. Either way nothing is left beside the
// files.
TEST(ChangeFilesChecked, WithoutSwapsTheWatchesOfTheUndoAreHeldFromTheFirstChange) {
    for (bool before_first : {false, true}) {
        SCOPED_TRACE(before_first ? "taken before the first change" : "taken between two changes");
        TempHome home;
        const fs::path first = home.home() / "a" / "config.toml";
        const fs::path second = home.home() / "b" / "auth.json";
        write_file(first, "first as read");
        write_file(second, "second as read");
        if (!platform::NameWatch::start(home.home())) {
            GTEST_SKIP() << "skipped: this system cannot watch a folder for the names in it";
        }
        auto first_read = read_snapshot(first);
        auto second_read = read_snapshot(second);
        ASSERT_TRUE(first_read && second_read);
        bool taken = false;
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        hooks.watch = [&](const fs::path& folder) -> Result<platform::NameWatch> {
            if (taken) {
                return fail("the limit of inotify instances for this user is reached");
            }
            return platform::NameWatch::start(folder);
        };
        hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
            taken = taken || target == (before_first ? first : second);
            return {};
        };
        auto changed = change_files_checked(
            {{first, "first new", &*first_read}, {second, "second new", &*second_read}}, hooks);
        EXPECT_EQ(temporaries(first.parent_path()), std::vector<std::string>());
        EXPECT_EQ(temporaries(second.parent_path()), std::vector<std::string>());
        if (before_first) {
            ASSERT_FALSE(changed);
            EXPECT_NE(changed.error().find("the limit of inotify instances"), std::string::npos)
                << changed.error();
            EXPECT_EQ(read_file(first), "first as read");
            EXPECT_EQ(read_file(second), "second as read");
            continue;
        }
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, ChangedMeanwhile());
        EXPECT_EQ(read_file(first), "first new");
        EXPECT_EQ(read_file(second), "second new");
    }
}

// A FUSE file system may give two names of one file different numbers (libfuse without use_ino):
// here the second name is a copy. The last look before the rename then takes the target for the
// file read while it holds exactly what was read: the change is made. A save by rename before the
// rename is still found.
TEST(ChangeFilesChecked, WithoutSwapsTwoNamesOfOneFileMayShowDifferentNumbers) {
    for (bool saved_meanwhile : {false, true}) {
        SCOPED_TRACE(saved_meanwhile ? "saved by another program before the rename"
                                     : "nobody else writes");
        TempHome home;
        auto file = home.home() / "config.toml";
        write_file(file, "as read");
        auto read = read_snapshot(file);
        ASSERT_TRUE(read);
        AtomicWriteHooks hooks;
        hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        hooks.link = [](const fs::path& existing, const fs::path& name) -> Status {
            std::error_code error;
            fs::copy_file(existing, name, error);
            return error ? fail(error.message()) : Status();
        };
        if (saved_meanwhile) {
            hooks.before_rename = [&](const fs::path&) {
                const fs::path own = home.home() / "their-save.tmp";
                write_file(own, "saved by another program");
                ASSERT_EQ(::rename(own.c_str(), file.c_str()), 0);
            };
        }
        auto changed = change_files_checked({{file, "new", &*read}}, hooks);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed,
                  saved_meanwhile ? ChangedMeanwhile(ChangedFile{file}) : ChangedMeanwhile());
        EXPECT_EQ(read_file(file), saved_meanwhile ? "saved by another program" : "new");
        EXPECT_TRUE(temporaries(home.home()).empty());
    }
}

// A FUSE file system (bindfs) gives the old file's change time late: the rename over its first
// name drops its link count, and the new change time shows only once the cached attributes
// expire. A change time that moves while the kept file's bytes, size and modification time stay
// is no write into it.
TEST(ChangeFilesChecked, WithoutSwapsAKeptFileWhoseChangeTimeMovesLaterIsNoChange) {
    TempHome home;
    auto file = home.home() / "config.toml";
    write_file(file, "as read");
    auto read = read_snapshot(file);
    ASSERT_TRUE(read);
    AtomicWriteHooks hooks;
    hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
    int calls = 0;
    hooks.after_compare = [&](const fs::path& kept, const fs::path&) {
        ++calls;
        // A second link made and dropped sets the change time and nothing else.
        auto other = kept.parent_path() / "another-name";
        ASSERT_EQ(::link(kept.c_str(), other.c_str()), 0);
        ASSERT_EQ(::unlink(other.c_str()), 0);
    };
    auto changed = change_files_checked({{file, "new", &*read}}, hooks);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, ChangedMeanwhile()) << "nobody wrote into the kept file";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_TRUE(temporaries(home.home()).empty());
}

// A program opens the file being replaced for writing during the pause and writes nothing yet, as
// a program that keeps its file open does: the file does not hold still, however still its size,
// times and bytes look. The change is not done and the file goes back in place, so the line that
// program writes afterwards is in the file, not in a removed one. Swapped out, kept by a second
// name where the file system cannot swap, and, where it cannot link either, before the rename.
TEST(ChangeFilesChecked, AFileHeldOpenForWritingDoesNotHoldStill) {
    struct Case {
        const char* name;
        bool can_swap;
        bool can_link;
    };
    for (const auto& c :
         {Case{"swapped out", true, true}, Case{"kept by a second name", false, true},
          Case{"before the rename", false, false}}) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path file = home.home() / "config.toml";
        write_file(file, "as read\n");
        if (!platform::look_at_file(file)->open_for_writing) {
            GTEST_SKIP() << "this file system cannot tell whether a file is open for writing";
        }
        auto read = read_snapshot(file);
        ASSERT_TRUE(read);
        AtomicWriteHooks hooks;
        if (!c.can_swap) {
            hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> { return false; };
        }
        if (!c.can_link) {
            hooks.link = [](const fs::path&, const fs::path&) -> Status {
                return fail("Operation not permitted");
            };
        }
        int held = -1;
        hooks.after_compare = [&](const fs::path& replaced, const fs::path&) {
            if (held < 0) {
                held = ::open(replaced.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            }
        };
        auto changed = change_files_checked({{file, "new\n", &*read}}, hooks);
        ASSERT_GE(held, 0);
        const std::string line = "their later line\n";
        EXPECT_EQ(::write(held, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(held);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, ChangedMeanwhile(ChangedFile{file})) << "the change was said done";
        EXPECT_EQ(read_file(file), "as read\n" + line);
        EXPECT_TRUE(temporaries(home.home()).empty());
    }
}

TEST(ChangeFilesChecked, UnchangedFilesAreReplacedAndTheRollBackSparesLaterChanges) {
    TempHome home;
    auto first = home.home() / "first.json";
    auto second = home.home() / "second.json";
    auto third = home.home() / "third.json";
    write_file(first, "first");
    write_file(second, "second");
    auto first_read = read_snapshot(first);
    auto second_read = read_snapshot(second);
    auto third_read = read_snapshot(third);
    ASSERT_TRUE(first_read && second_read && third_read);
    EXPECT_FALSE(third_read->bytes);
    auto changed = change_files_checked({{first, "1", &*first_read},
                                         {second, std::nullopt, &*second_read},
                                         {third, "3", &*third_read}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_FALSE(*changed);
    EXPECT_EQ(read_file(first), "1");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(read_file(third), "3");
    EXPECT_TRUE(temporaries(home.home()).empty());

    // The second change fails; the first is not undone, because another program changed its file
    // after this one wrote it.
    auto now_first = read_snapshot(first);
    ASSERT_TRUE(now_first);
    AtomicWriteHooks hooks;
    hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
        if (target == third) {
            write_file(first, "theirs, after ours");
            return fail("injected");
        }
        return {};
    };
    auto failed = change_files_checked({{first, "one", &*now_first}, {third, "three"}}, hooks);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "replace config failed: injected");
    EXPECT_EQ(read_file(first), "theirs, after ours");
    EXPECT_EQ(read_file(third), "3");
}

// A look at a file that fails (a folder on the way without search permission, a file that cannot
// be opened) tells nothing about the file: it is said as it is, naming the file, and never taken
// for a missing file or for one another program changed.
TEST(SafeFiles, ALookThatFailsIsSaidAsItIs) {
    struct Case {
        std::string name;
        bool folder; // the folder loses its search permission (else the file its read permission)
        std::function<Result<std::string>(const fs::path& file, const FileSnapshot& read)> act;
    };
    auto outcome = [](Result<ChangedMeanwhile> changed) -> Result<std::string> {
        if (!changed) {
            return fail(changed.error());
        }
        return *changed ? "changed meanwhile" : "done";
    };
    const std::vector<Case> cases = {
        {"read for a change", true,
         [](const fs::path& file, const FileSnapshot&) -> Result<std::string> {
             KAVREL_TRY(read_snapshot(file));
             return "read";
         }},
        {"read once it holds still", true,
         [](const fs::path& file, const FileSnapshot&) -> Result<std::string> {
             KAVREL_TRY(read_still_snapshots(std::span<const fs::path>(&file, 1), 0us));
             return "read";
         }},
        {"checked before a change, in a folder that cannot be searched", true,
         [&](const fs::path& file, const FileSnapshot& read) {
             return outcome(change_files_checked({{file, "new", &read}}));
         }},
        {"checked before a change, a file that cannot be opened", false,
         [&](const fs::path& file, const FileSnapshot& read) {
             return outcome(change_files_checked({{file, "new", &read}}));
         }},
        {"checked before a change, read as missing", true,
         [&](const fs::path& file, const FileSnapshot&) {
             const FileSnapshot missing{file, std::nullopt};
             return outcome(change_files_checked({{file, "new", &missing}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path folder = home.home() / ".agent";
        const fs::path file = folder / "config.toml";
        write_file(file, "as read");
        auto read = read_snapshot(file);
        ASSERT_TRUE(read && read->bytes);
        fs::permissions(c.folder ? folder : file,
                        c.folder ? fs::perms::owner_read | fs::perms::owner_write
                                 : fs::perms::owner_write);
        Result<std::string> result = fail("not run");
        {
            test::NoAccessOverride without;
            if (!without.active()) {
                GTEST_SKIP() << "skipped: root's access override cannot be given up here";
            }
            result = c.act(file, *read);
        }
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(result ? *result : result.error(),
                  "read " + file.string() + " failed: Permission denied");
        EXPECT_EQ(read_file(file), "as read");
    }
}

// Putting a file back fails (a disk that starts failing midway, here a file that can no longer be
// read or a folder that can no longer be written): the failure says which file holds the new
// content and where its backup is, and never that nothing was changed.
TEST(ChangeFilesChecked, AFailedUndoNamesTheFilesLeftChanged) {
    TempHome home;
    const fs::path folder = home.home() / ".agent";
    const fs::path first = folder / "first.toml";
    const fs::path second = folder / "second.json";
    const fs::path first_backup = home.home() / "backups" / "first.toml";
    const fs::path second_backup = home.home() / "backups" / "second.json";
    auto unwritable_folder = [&] {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    };
    struct Case {
        std::string name;
        std::function<void(AtomicWriteHooks&)> arrange;
        std::string failure;
        fs::path left; // the file that keeps the new content; the other holds `other_holds`
        std::string other_holds;
    };
    const Case cases[] = {
        {"the second file can no longer be read once replaced: the look after fails, and so does "
         "putting it back",
         [&](AtomicWriteHooks& hooks) {
             hooks.after_compare = [&](const fs::path&, const fs::path& target) {
                 if (target == second) {
                     fs::permissions(second, fs::perms::owner_write);
                 }
             };
         },
         "replace config failed: " + second.string() + ": Permission denied", second,
         "first as read"},
        {"the second change fails, then swapping the first back",
         [&](AtomicWriteHooks& hooks) {
             hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                 if (target == second) {
                     unwritable_folder();
                     return fail("injected");
                 }
                 return {};
             };
         },
         "replace config failed: injected", first, "second as read"},
        {"another program changes the second file, then swapping the first back fails",
         [&](AtomicWriteHooks& hooks) {
             hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                 if (target == second) {
                     write_file(second, "theirs");
                     unwritable_folder();
                 }
                 return {};
             };
         },
         second.string() + " was changed by another program while it was being written", first,
         "theirs"},
        {"without swaps or links, another program rewrites the first file after its rename, then "
         "putting the second back fails",
         [&](AtomicWriteHooks& hooks) {
             hooks.exchange = [](const fs::path&, const fs::path&) -> Result<bool> {
                 return false;
             };
             hooks.link = [](const fs::path&, const fs::path&) -> Status {
                 return fail("Operation not permitted");
             };
             hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
                 if (target == second) {
                     int fd = ::open(first.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                     EXPECT_EQ(::write(fd, "theirs", 6), 6);
                     ::close(fd);
                 }
                 return {};
             };
             // Looked at before its rename, then after it, once the changes are made.
             hooks.after_compare = [&, looks = 0](const fs::path&, const fs::path& target) mutable {
                 if (target == second && ++looks == 2) {
                     unwritable_folder();
                 }
             };
         },
         first.string() + " was changed by another program while it was being written; it now " +
             "holds what that program wrote, and the file as it was read is kept as " +
             first_backup.string(),
         second, "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        write_file(first, "first as read");
        write_file(second, "second as read");
        auto first_read = read_snapshot(first);
        auto second_read = read_snapshot(second);
        ASSERT_TRUE(first_read && second_read);
        AtomicWriteHooks hooks;
        c.arrange(hooks);
        Result<ChangedMeanwhile> changed = fail("not run");
        {
            test::NoAccessOverride without;
            if (!without.active()) {
                GTEST_SKIP() << "skipped: root's access override cannot be given up here";
            }
            changed = change_files_checked({{first, "first new", &*first_read, first_backup},
                                            {second, "second new", &*second_read, second_backup}},
                                           hooks);
        }
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(second, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_FALSE(changed) << "a failure, not a change to make again";
        const fs::path& other = c.left == first ? second : first;
        EXPECT_EQ(read_file(c.left), c.left == first ? "first new" : "second new");
        EXPECT_EQ(read_file(other), c.other_holds);
        const std::string named = c.failure +
                                  "; the changes could not be undone: " + c.left.string() +
                                  " holds the new content and its backup is " +
                                  (c.left == first ? first_backup : second_backup).string() + " (";
        ASSERT_TRUE(changed.error().starts_with(named)) << changed.error();
        const std::string reason = changed.error().substr(named.size());
        EXPECT_EQ(reason.find(other.string()), std::string::npos) << reason;
        EXPECT_EQ(reason.find("another program"), std::string::npos) << reason;
    }
}

// A file that goes between the look and the read (another program deletes it, or a path based file
// system cannot open the name it was looked at under once a rename replaced it) has changed: it
// is looked at again rather than refused as unreadable.
TEST(SafeFiles, AFileGoneBetweenTheLookAndTheReadIsLookedAtAgain) {
    TempHome home;
    const fs::path file = home.home() / "config.toml";
    write_file(file, "theirs");
    int looks = 0;
    auto read =
        read_still_snapshots(std::span<const fs::path>(&file, 1), 0us, [&](const fs::path& looked) {
            if (looked == file && ++looks == 1) {
                fs::remove(file);
            }
        });
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->changing);
    ASSERT_EQ(read->snapshots.size(), 1u);
    EXPECT_FALSE(read->snapshots[0].bytes);
    EXPECT_EQ(looks, 2);
}

} // namespace
} // namespace kavrel
