// MiniMax Code: the lock folder (fresh, stale, dated in the future, a plain file in its place,
// released on failure, never removed once it is another writer's), the provider entry, the
// refusals, the data-folder variables and the lock-free status probe (the shared run and probe
// are in agent_table_test.cpp).
#include "agents/minimax_code.h"

#include <chrono>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/agent_table.h"
#include "agents/documents.h"
#include "config/yaml_document.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

// The refusal while MiniMax Code holds its lock folder, which it names.
std::string lock_held(const fs::path& lock) {
    return "MiniMax Code is running and holds its config lock " + platform::display_path(lock) +
           "; close it and retry.";
}

// A new installation's folder on Linux (no ~/.minimax or ~/.mavis yet).
fs::path minimax_config(const TempHome& home) {
    return home.local() / "minimax" / "config.yaml";
}

fs::path lock_path(const TempHome& home) {
    return home.local() / "minimax" / "config.yaml.lock";
}

// Dates a path `age` into the past (a negative age is in the future).
void set_age(const fs::path& path, std::chrono::milliseconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(MiniMaxCode, RunsLeaveNoLock) {
    TempHome home;
    const std::vector<std::string> models = {"MiniMax-M2", "claude-sonnet-4"};
    ASSERT_TRUE(configure_minimax_code(models, TEST_API_KEY));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path(home))));
    ASSERT_TRUE(configure_minimax_code(models, TEST_API_KEY));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path(home))));
}

TEST(MiniMaxCode, LockFolderByAge) {
    enum class Kind { folder, folder_with_files, file };
    struct Case {
        const char* name;
        Kind kind;
        std::chrono::milliseconds age;
        bool taken_over;
    };
    const Case cases[] = {
        {"5 s old", Kind::folder, 5s, false},
        {"10.5 s old", Kind::folder, 10500ms, false},
        {"11.5 s old", Kind::folder, 11500ms, true},
        {"30 s old, left with files", Kind::folder_with_files, 30s, true},
        {"dated a minute ahead", Kind::folder, -60s, false},
        {"plain file, 5 s old", Kind::file, 5s, false},
        {"plain file, 30 s old", Kind::file, 30s, true},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_file(minimax_config(home), "theme: dark\n");
        if (c.kind == Kind::file) {
            write_file(lock_path(home), "pid 4242");
        } else {
            fs::create_directory(lock_path(home));
            if (c.kind == Kind::folder_with_files) {
                write_file(lock_path(home) / "owner", "pid 4242");
                fs::create_directory(lock_path(home) / "sub");
            }
        }
        set_age(lock_path(home), c.age);
        auto before = fs::last_write_time(lock_path(home));

        auto result = configure_minimax_code({"m"}, TEST_API_KEY);
        if (c.taken_over) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path(home)))) << c.name;
            EXPECT_NE(read_file(minimax_config(home)).find("kavrelon"), std::string::npos)
                << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), lock_held(lock_path(home))) << c.name;
            ASSERT_TRUE(fs::exists(lock_path(home))) << c.name;
            EXPECT_EQ(fs::last_write_time(lock_path(home)), before) << c.name;
            EXPECT_EQ(read_file(minimax_config(home)), "theme: dark\n") << c.name;
            EXPECT_EQ(backup_count(home, "minimax-code"), 0u) << c.name;
        }
    }
}

TEST(MiniMaxCode, LockIsReleasedWhenTheRunFails) {
    const char* contents[] = {"custom_provider: 3\n", "custom_provider:\n", "# nothing\n",
                              "[1, 2]\n", "a: [\n"};
    for (const char* content : contents) {
        TempHome home;
        write_file(minimax_config(home), content);
        auto result = configure_minimax_code({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << content;
        EXPECT_NE(result.error(), lock_held(lock_path(home)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path(home)))) << content;
        EXPECT_EQ(read_file(minimax_config(home)), content);
    }
}

TEST(MiniMaxCode, RefusalTexts) {
    const std::string bad = "custom_provider: {kavrelon: [}\n";
    struct Case {
        std::string content;
        std::string error; // "@P@" stands for the file's display text
    };
    const Case cases[] = {
        {"", "@P@ must contain a YAML mapping"},
        {"# MiniMax Code settings\n", "@P@ must contain a YAML mapping"},
        {"just text\n", "@P@ must contain a YAML mapping"},
        {bad, "@P@ is not valid YAML; refusing to overwrite it: " + parse_yaml(bad).error()},
        {"custom_provider: ~\n",
         "@P@: custom_provider must be a mapping; refusing to overwrite it"},
        {"custom_provider: [kavrelon]\n",
         "@P@: custom_provider must be a mapping; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_file(minimax_config(home), c.content);
        std::string expected = c.error;
        replace_all(expected, "@P@", platform::display_path(minimax_config(home)));
        auto result = configure_minimax_code({"m"}, TEST_API_KEY);
        ASSERT_FALSE(result) << c.content;
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(minimax_config(home)), c.content);
        EXPECT_EQ(backup_count(home, "minimax-code"), 1u);
    }
}

TEST(MiniMaxCode, ReleaseRemovesOnlyTheFolderThisRunCreated) {
    TempHome home;
    fs::create_directories(minimax_config(home).parent_path());
    {
        auto lock = minimax::acquire_config_lock(minimax_config(home));
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(lock->path(), lock_path(home));
        EXPECT_TRUE(fs::is_directory(lock_path(home)));
        // A second taker meets a fresh lock.
        EXPECT_EQ(minimax::acquire_config_lock(minimax_config(home)).error(),
                  lock_held(lock_path(home)));
        // Another writer took the lock over and made its own folder.
        fs::remove(lock_path(home));
        fs::create_directory(lock_path(home));
    }
    EXPECT_TRUE(fs::is_directory(lock_path(home)));
    fs::remove(lock_path(home));

    // Something put inside the held folder keeps it (silently); it turns stale later.
    {
        auto lock = minimax::acquire_config_lock(minimax_config(home));
        ASSERT_TRUE(lock) << lock.error();
        write_file(lock_path(home) / "pid", "1");
        lock->release();
        EXPECT_TRUE(fs::is_directory(lock_path(home)));
    }
    EXPECT_TRUE(fs::is_directory(lock_path(home)));
}

TEST(MiniMaxCode, LockIsNamedFromThePathItself) {
    TempHome home;
    TempDir scratch;
    // Not valid UTF-8: its display text differs from the path.
    fs::path dir = scratch.path() / "data\xFF";
    home.set_env("MINIMAX_DATA_DIR", dir.string());
    fs::create_directories(dir);
    {
        auto lock = minimax::acquire_config_lock(dir / "config.yaml");
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_TRUE(fs::is_directory(dir / "config.yaml.lock"));
        EXPECT_EQ(configure_minimax_code({"m"}, TEST_API_KEY).error(),
                  lock_held(dir / "config.yaml.lock"));
    }
    EXPECT_FALSE(fs::exists(dir / "config.yaml.lock"));
    ASSERT_TRUE(configure_minimax_code({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(dir / "config.yaml"));
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(entry.path(), dir) << "stray " << entry.path();
    }
    EXPECT_FALSE(fs::exists(dir / "config.yaml.lock"));
}

TEST(MiniMaxCode, FolderAndLockErrors) {
    TempHome home;
    TempDir scratch;
    write_file(scratch.path() / "file", "x");
    home.set_env("MINIMAX_DATA_DIR", (scratch.path() / "file" / "data").string());
    auto result = configure_minimax_code({"m"}, TEST_API_KEY);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("cannot create MiniMax Code config directory: "))
        << result.error();

    auto lock = minimax::acquire_config_lock(scratch.path() / "missing" / "config.yaml");
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().starts_with("cannot acquire MiniMax Code config lock: "))
        << lock.error();
}

TEST(MiniMaxCode, DataFolderVariables) {
    TempHome home;
    TempDir a;
    TempDir b;
    home.set_env("MINIMAX_DATA_DIR", " ");
    home.set_env("MAVIS_DATA_DIR", " " + b.path().native() + "\t");
    EXPECT_EQ(*minimax_data_dir(), b.path());
    ASSERT_TRUE(configure_minimax_code({"m"}, TEST_API_KEY));
    EXPECT_TRUE(fs::exists(b.path() / "config.yaml"));
    home.set_env("MINIMAX_DATA_DIR", a.path().string());
    EXPECT_EQ(*minimax_data_dir(), a.path());
    EXPECT_FALSE(fs::exists(home.home() / ".minimax"));
    EXPECT_FALSE(fs::exists(home.local() / "minimax"));
}

TEST(MiniMaxCode, DataFolderOnLinuxFollowsWhatMiniMaxCodeHasMade) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made below the home before the run
        bool mavis_links_to_current;
        std::string expected; // below the home
    };
    const Case cases[] = {
        {"a new installation", {}, false, ".local/share/minimax"},
        {"an earlier one", {".minimax"}, false, ".minimax"},
        {"both", {".minimax", ".local/share/minimax"}, false, ".minimax"},
        {"the older folder, moved to ~/.minimax at start", {".mavis"}, false, ".minimax"},
        {"the older folder as a link to the new one",
         {".local/share/minimax"},
         true,
         ".local/share/minimax"},
    };
    for (const auto& c : cases) {
        TempHome home;
        for (const auto& folder : c.folders) {
            fs::create_directories(home.home() / folder);
        }
        if (c.mavis_links_to_current) {
            fs::create_directory_symlink(home.local() / "minimax", home.home() / ".mavis");
        }
        EXPECT_EQ(*minimax_data_dir(), home.home() / c.expected) << c.name;
    }
    // XDG_DATA_HOME moves the new folder.
    TempHome home;
    TempDir data;
    home.set_env("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(*minimax_data_dir(), data.path() / "minimax");
}

TEST(MiniMaxCode, StatusProbeTakesNoLock) {
    TempHome home;
    // A held lock does not change what the probe reports.
    fs::create_directories(lock_path(home));
    write_file(minimax_config(home), "# " + service_host() + "\n");
    AgentStatus status = agent_status("minimax-code");
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.configured);
    EXPECT_TRUE(fs::exists(lock_path(home)));
}

} // namespace
} // namespace kavrel::test
