// Files that take their name only when complete, the locks that tell a live writer's file from an
// abandoned one, and the folder lock. Processes that die mid-write are tested with the installer
// download (update tests), which runs in a process of its own there.
#include "platform/platform.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::platform {
namespace {

using kavrel::test::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PendingFiles, NamedOnlyWhenPublishedInOneStep) {
    for (bool allow_unnamed : {true, false}) {
        TempDir dir;
        fs::path target = dir.path() / "package.deb";
        test::write_file(target, "the earlier file");
        auto file = PendingFile::create(dir.path(), ".partial-", allow_unnamed);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write_all("new content"));
        ASSERT_TRUE(file->flush());
        if (allow_unnamed) {
            // This machine's file systems have unnamed files: nothing shows while it grows.
            EXPECT_TRUE(file->unnamed());
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"package.deb"});
        } else {
            ASSERT_FALSE(file->own_name().empty());
            EXPECT_TRUE(file->own_name().filename().string().starts_with(".partial-"));
            struct stat st {};
            ::lstat(file->own_name().c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(test::read_file(target), "the earlier file");
        ASSERT_TRUE(file->publish(target));
        EXPECT_EQ(test::read_file(target), "new content");
        struct stat st {};
        ::lstat(target.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        file->close();
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"package.deb"}) << allow_unnamed;

        // Closed before it is published, it leaves nothing.
        auto dropped = PendingFile::create(dir.path(), ".partial-", allow_unnamed);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write_all("half"));
        dropped->close();
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"package.deb"}) << allow_unnamed;
    }
}

TEST(PendingFiles, OnlyUnheldFilesAreRemoved) {
    TempDir dir;
    auto live = PendingFile::create(dir.path(), ".partial-", /*allow_unnamed=*/false);
    ASSERT_TRUE(live);
    std::string live_name = live->own_name().filename().string();
    test::write_file(dir.path() / ".partial-left-behind", "x");
    test::write_file(dir.path() / "old.deb", "x");
    test::write_file(dir.path() / "sub" / "inside", "x");
    fs::create_symlink("nowhere", dir.path() / ".partial-link");

    remove_unheld_files(dir.path(), ".partial-");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live_name, "old.deb", "sub"}));
    remove_unheld_files(dir.path());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live_name, "sub"}));
    live->close();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});

    // A published file is held while its writer has it open.
    auto held = PendingFile::create(dir.path(), ".partial-");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->publish(dir.path() / "new.deb"));
    remove_unheld_files(dir.path());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.deb", "sub"}));
    held->close();
    remove_unheld_files(dir.path());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
}

TEST(Folders, OneLockHolderAtATime) {
    TempDir dir;
    auto first = FolderHandle::open(dir.path());
    auto second = FolderHandle::open(dir.path());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->try_lock());
    EXPECT_FALSE(second->try_lock());
    EXPECT_FALSE(second->lock(std::chrono::milliseconds(50)));
    first->unlock();
    EXPECT_TRUE(second->lock(test::scaled(std::chrono::milliseconds(50))));
    second->close();
    EXPECT_TRUE(first->try_lock()) << "a closed handle holds nothing";
}

} // namespace
} // namespace kavrel::platform
