// Files that take their name only when complete, the locks that tell a live writer's file from an
// abandoned one, and the folder lock. Processes that die mid-write are tested with the installer
// download (update tests), which runs in a process of its own there.
#include "platform/platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "support/open_files.h"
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

// A scratch file has no name from its first byte to its end, whichever way it was made, and only
// the user can open it; what it holds can be read back from anywhere in it.
TEST(ScratchFiles, PrivateNamelessAndGoneWithTheirLastDescriptor) {
    for (bool allow_unnamed : {true, false}) {
        TempDir dir;
        auto folder = FolderHandle::open(dir.path());
        ASSERT_TRUE(folder) << folder.error();
        std::optional<ScratchFile> file;
        {
            auto made = ScratchFile::create(*folder, allow_unnamed);
            ASSERT_TRUE(made) << made.error();
            file = std::move(*made);
        }
        ASSERT_TRUE(file->append("hello "));
        ASSERT_TRUE(file->append("world"));
        EXPECT_EQ(file->size(), 11u);
        char piece[5];
        auto got = file->read_at(6, piece);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(std::string_view(piece, *got), "world");
        EXPECT_EQ(file->read_at(11, piece).value_or(99), 0u);
        EXPECT_EQ(file->read_all(11).value_or(""), "hello world");
        auto too_large = file->read_all(10);
        ASSERT_FALSE(too_large);
        EXPECT_EQ(too_large.error(), "larger than 10 bytes");

        EXPECT_TRUE(names_in(dir.path()).empty()) << allow_unnamed;
        auto open = test::open_files_in(dir.path());
        ASSERT_EQ(open.size(), 1u) << allow_unnamed;
        EXPECT_EQ(open[0].mode, 0600u) << allow_unnamed;
        EXPECT_FALSE(open[0].named) << open[0].target;
        EXPECT_EQ(open[0].size, 11u);
        file.reset();
        EXPECT_TRUE(test::open_files_in(dir.path()).empty()) << allow_unnamed;
    }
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
