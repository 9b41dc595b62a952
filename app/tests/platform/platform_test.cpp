// The POSIX backend: private files, metadata, path text, encodings, processes, PATH lookup.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lib/utf8.h"
#include "support/access_acl.h"
#include "support/child_runs.h"
#include "support/name_flood.h"
#include "support/ready_child.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::platform {
namespace {

using kavrel::test::TempDir;
using kavrel::test::TempHome;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(PrivateFiles, CreatedNewAndPrivateFromTheFirstByte) {
    TempDir dir;
    auto path = dir.path() / "secret";
    auto file = PrivateFile::create_new(path);
    ASSERT_TRUE(file) << file.error();
    // Before anything is written the file already allows nobody else in.
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(file->write_all("abc"));
    ASSERT_TRUE(file->flush());
    file->close();
    EXPECT_FALSE(PrivateFile::create_new(path)) << "an existing file must not be reopened";
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    EXPECT_FALSE(PrivateFile::create_new(dir.path() / "dangling"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(PrivateFiles, FoldersAndRestriction) {
    TempDir dir;
    auto deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(create_dirs(deep));
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_TRUE(create_dirs(deep)) << "an existing folder is fine";
    EXPECT_FALSE(create_dir(deep)) << "create_dir fails when the name exists";
    kavrel::test::write_file(dir.path() / "f", "x");
    fs::permissions(dir.path() / "f", fs::perms::all);
    restrict_to_owner(dir.path() / "f");
    EXPECT_EQ(mode_of(dir.path() / "f"), 0600u);
    // A link is left alone, and so is what it points to.
    fs::create_symlink(dir.path() / "f", dir.path() / "link");
    fs::permissions(dir.path() / "f", fs::perms::all);
    restrict_to_owner(dir.path() / "link");
    EXPECT_EQ(mode_of(dir.path() / "f"), 0777u);
    EXPECT_FALSE(create_dirs(dir.path() / "f" / "sub"));
}

TEST(Folders, ExclusiveCreationAndHeldIdentity) {
    TempDir dir;
    auto lock = dir.path() / "config.yaml.lock";
    EXPECT_EQ(create_dir_exclusive(lock), Result<bool>(true));
    EXPECT_EQ(create_dir_exclusive(lock), Result<bool>(false)) << "the name exists";
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    EXPECT_EQ(create_dir_exclusive(dir.path() / "dangling"), Result<bool>(false));
    EXPECT_FALSE(create_dir_exclusive(dir.path() / "missing" / "sub")) << "no parent: an error";

    auto held = FolderHandle::open(lock);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->is_at(lock));
    EXPECT_FALSE(held->is_at(dir.path()));
    // Removed and made again at once: a new folder, even when the system reuses numbers.
    ASSERT_TRUE(remove_empty_dir(lock));
    EXPECT_FALSE(held->is_at(lock));
    ASSERT_EQ(create_dir_exclusive(lock), Result<bool>(true));
    EXPECT_FALSE(held->is_at(lock));
    held->close();
    EXPECT_FALSE(held->is_at(lock));

    // A link to a folder is not opened.
    fs::create_directory_symlink(lock, dir.path() / "link");
    EXPECT_FALSE(FolderHandle::open(dir.path() / "link"));
}

TEST(Metadata, FollowsOrNotAndReportsMissing) {
    TempDir dir;
    kavrel::test::write_file(dir.path() / "file", "12345");
    fs::create_symlink(dir.path() / "file", dir.path() / "link");
    auto link = metadata(dir.path() / "link", false);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, FileType::symlink);
    auto target = metadata(dir.path() / "link", true);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->type, FileType::regular);
    EXPECT_EQ(target->size, 5u);
    EXPECT_GT(target->modified_ns, 0);
    EXPECT_EQ(metadata(dir.path() / "missing", true)->type, FileType::missing);
    EXPECT_EQ(metadata(dir.path() / "file" / "below", true)->type, FileType::missing);
    auto listed = list_dir(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_FALSE(list_dir(dir.path() / "missing"));
    EXPECT_FALSE(platform::canonical(dir.path() / "missing"));
}

// Reading never waits on what is not a regular file, and never takes more than the limit.
TEST(ReadRegularFile, RefusesWhatIsNoFileWithoutBlocking) {
    TempDir dir;
    auto fifo = dir.path() / "config.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.json");
    fs::create_directories(dir.path() / "folder");
    struct Case {
        fs::path path;
        std::string error;
    };
    for (const auto& [path, error] : std::vector<Case>{
             {fifo, "not a regular file (a named pipe)"},
             {dir.path() / "zero.json", "not a regular file (a character device)"},
             {dir.path() / "folder", "Is a directory"},
         }) {
        // Run aside, so that a read that waits shows as a failure rather than a hung test.
        auto read = std::async(std::launch::async, [&] { return read_regular_file(path); });
        if (read.wait_for(test::scaled(std::chrono::seconds(20))) != std::future_status::ready) {
            // Give a reader stuck in the open of the pipe its writer, so that the test can end.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
            ADD_FAILURE() << path << " was waited on";
        }
        auto result = read.get();
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), error);
        EXPECT_EQ(file_holds(path, ""), Result<bool>(false)) << path;
    }
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndNoFurther) {
    TempDir dir;
    auto path = dir.path() / "config.toml";
    kavrel::test::write_file(path, "model = 'x'\n");
    auto small = read_regular_file(path);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->bytes, "model = 'x'\n");
    EXPECT_EQ(small->metadata.type, FileType::regular);
    EXPECT_EQ(small->metadata.size, 12u);
    EXPECT_FALSE(read_regular_file(path, 11)) << "one byte over a limit of 11";
    EXPECT_EQ(read_regular_file(path, 11).error(), "larger than 11 bytes");
    EXPECT_EQ(file_holds(path, "model = 'x'\n"), Result<bool>(true));
    EXPECT_EQ(file_holds(path, "model = 'y'\n"), Result<bool>(false));
    EXPECT_EQ(file_holds(path, "model = 'x'"), Result<bool>(false));
    EXPECT_EQ(file_holds(dir.path() / "missing", ""), Result<bool>(false));

    // Sizes are looked at before anything is read (the file holds no data: it is sparse).
    auto huge = dir.path() / "huge.toml";
    kavrel::test::write_file(huge, "");
    fs::resize_file(huge, MAX_READ_BYTES + 1);
    auto refused = read_regular_file(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "larger than 256 MiB");
    fs::resize_file(huge, 60u << 20);
    auto large = read_regular_file(huge);
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->bytes.size(), 60u << 20);
}

TEST(Renames, NoReplaceExchangeAndHardLinks) {
    TempDir dir;
    auto a = dir.path() / "a";
    auto b = dir.path() / "b";
    kavrel::test::write_file(a, "A");
    kavrel::test::write_file(b, "B");
    EXPECT_EQ(rename_no_replace(a, b), Result<RenameOutcome>(RenameOutcome::target_exists));
    EXPECT_EQ(kavrel::test::read_file(b), "B");
    EXPECT_EQ(exchange(a, b), Result<bool>(true));
    EXPECT_EQ(kavrel::test::read_file(a), "B");
    EXPECT_EQ(kavrel::test::read_file(b), "A");
    EXPECT_EQ(rename_no_replace(a, dir.path() / "c"), Result<RenameOutcome>(RenameOutcome::done));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(exchange(a, b)) << "both names must exist";
    ASSERT_TRUE(append_to_file(b, "+"));
    EXPECT_EQ(kavrel::test::read_file(b), "A+");
    fs::create_symlink(b, dir.path() / "link");
    EXPECT_FALSE(append_to_file(dir.path() / "link", "+")) << "never through a link";

    // A second name of the same file: what is written through one is read through the other, and
    // it outlives a rename over the first.
    ASSERT_TRUE(hard_link(b, dir.path() / "second"));
    ASSERT_TRUE(append_to_file(b, "+"));
    EXPECT_EQ(kavrel::test::read_file(dir.path() / "second"), "A++");
    kavrel::test::write_file(dir.path() / "c", "C");
    ASSERT_TRUE(kavrel::platform::rename(dir.path() / "c", b));
    EXPECT_EQ(kavrel::test::read_file(dir.path() / "second"), "A++");
    EXPECT_EQ(hard_link(b, dir.path() / "second").error(), "File exists");
    EXPECT_EQ(hard_link(dir.path() / "none", dir.path() / "third").error(),
              "No such file or directory");
}

// Whether a program holds a file open for writing, also one it opened before the file got another
// name; the look leaves nothing held that a writer would then wait on.
TEST(LookAtFile, TellsWhetherAProgramHoldsTheFileOpenForWriting) {
    TempDir dir;
    auto path = dir.path() / "config.toml";
    kavrel::test::write_file(path, "a = 1\n");
    auto quiet = look_at_file(path);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(quiet->metadata.type, FileType::regular);
    EXPECT_EQ(quiet->metadata.size, 6u);
    if (!quiet->open_for_writing) {
        GTEST_SKIP() << "this file system cannot tell whether a file is open for writing";
    }
    EXPECT_EQ(quiet->open_for_writing, std::optional<bool>(false));
    // A lease left held would make this open fail (O_NONBLOCK) or wait for it.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    EXPECT_EQ(look_at_file(path)->open_for_writing, std::optional<bool>(true));
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(writer);
    EXPECT_EQ(look_at_file(path)->open_for_writing, std::optional<bool>(false))
        << "a reader does not write";
    ::close(reader);

    writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    auto moved = dir.path() / ".kavrel-tmp-1-2";
    fs::rename(path, moved);
    EXPECT_EQ(look_at_file(moved)->open_for_writing, std::optional<bool>(true));
    ::close(writer);

    auto missing = look_at_file(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->metadata.type, FileType::missing);
    EXPECT_FALSE(missing->open_for_writing);
    // A named pipe is looked at without being opened, which could wait for a writer.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto pipe = std::async(std::launch::async, [&] { return look_at_file(path); });
    ASSERT_EQ(pipe.wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
    auto piped = pipe.get();
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->metadata.type, FileType::other);
    EXPECT_FALSE(piped->open_for_writing);
}

// The folders a file may be written in, as ssh judges the folders of its own files.
// The watch of a folder tells the names that come and go in it, in order, the two names of a
// rename paired; once more came at once than the system queues it tells nothing more, rather than
// a part. Where this user may have no more watches (the system's limits, set here for a child of
// its own), it cannot be made, and says which limit and how to raise it.
TEST(NameWatches, TellWhatCameAndWentOrThatTheyCannot) {
    TempDir dir;
    auto watch = NameWatch::start(dir.path());
    ASSERT_TRUE(watch) << watch.error();
    ASSERT_EQ(::close(::open((dir.path() / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(::rename((dir.path() / "a").c_str(), (dir.path() / "b").c_str()), 0);
    ASSERT_EQ(::unlink((dir.path() / "b").c_str()), 0);
    auto changes = watch->changes();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 4u);
    EXPECT_EQ((*changes)[0].name, "a");
    EXPECT_TRUE((*changes)[0].came);
    EXPECT_EQ((*changes)[1].name, "a");
    EXPECT_FALSE((*changes)[1].came);
    EXPECT_EQ((*changes)[2].name, "b");
    EXPECT_TRUE((*changes)[2].came);
    EXPECT_NE((*changes)[1].rename, 0u);
    EXPECT_EQ((*changes)[1].rename, (*changes)[2].rename);
    EXPECT_FALSE((*changes)[3].came);
    ASSERT_TRUE(watch->changes());
    EXPECT_TRUE(watch->changes()->empty());

    test::flood_names(dir.path());
    EXPECT_EQ(watch->changes(), std::nullopt) << "lost track";
    EXPECT_EQ(watch->changes(), std::nullopt) << "and tells nothing from then on";
    EXPECT_EQ(NameWatch().changes(), std::nullopt);
    EXPECT_FALSE(NameWatch::start(dir.path() / "missing"));

    // Until it forgets what it lost track of: then it tells what a watch started then would.
    test::flood_names(dir.path());
    ASSERT_TRUE(watch->forget());
    ASSERT_EQ(::close(::open((dir.path() / "c").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    changes = watch->changes();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ((*changes)[0].name, "c");
    EXPECT_FALSE(NameWatch().forget());
    {
        TempDir gone;
        auto of_gone = NameWatch::start(gone.path() / ".");
        ASSERT_TRUE(of_gone) << of_gone.error();
        fs::remove_all(gone.path());
        EXPECT_FALSE(of_gone->forget()) << "the folder went, and the watch with it";
    }

    struct Limit {
        const char* name;
        std::string said;
    };
    for (const auto& limit :
         {Limit{"max_inotify_instances",
                "the limit of inotify instances for this user is reached "
                "(fs.inotify.max_user_instances); to raise it, run as root: sysctl "
                "fs.inotify.max_user_instances=1024"},
          Limit{"max_inotify_watches",
                "the limit of inotify watches for this user is reached "
                "(fs.inotify.max_user_watches); to raise it, run as root: sysctl "
                "fs.inotify.max_user_watches=524288"}}) {
        auto report = test::run_with_inotify_limit(limit.name, 0, [&]() -> std::string {
            auto refused = NameWatch::start(dir.path());
            return refused ? std::string("a watch was made") : refused.error();
        });
        if (!report.skipped.empty()) {
            GTEST_SKIP() << "skipped: " << report.skipped;
        }
        EXPECT_EQ(report.text, limit.said);
    }
}

// Whether the maker of a file may still run: this process; another copy of this program; and a
// live process of any program file under the id, when it started before the time the file was
// made (a second install of the app). Not a process that started after it (the id was taken
// again), nor an ended one.
TEST(Processes, WhetherTheMakerOfAFileMayStillRun) {
    const std::int64_t before = unix_time_nanos() - 10'000'000'000;
    EXPECT_TRUE(may_still_run(process_id(), before));
    const pid_t other = test::start_program({"/bin/sleep", "600"});
    ASSERT_GT(other, 0);
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           fs::read_symlink("/proc/" + std::to_string(other) + "/exe", error) != "/bin/sleep" &&
           fs::read_symlink("/proc/" + std::to_string(other) + "/exe", error) != "/usr/bin/sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto pid = static_cast<std::uint32_t>(other);
    EXPECT_TRUE(may_still_run(pid, unix_time_nanos())) << "started before the file was made";
    EXPECT_FALSE(may_still_run(pid, before)) << "started after the file was made";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_FALSE(may_still_run(pid, unix_time_nanos())) << "ended";
}

TEST(UnsafePaths, OthersWritingOrOwningAFolderOnTheWay) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path agent = home / ".agent";
    fs::create_directories(agent);
    auto unsafe = [&](const fs::path& folder,
                      const std::optional<fs::path>& last =
                          std::nullopt) -> std::optional<std::pair<fs::path, UnsafePath::Reason>> {
        auto found = find_unsafe_folder(folder, last ? last : std::optional<fs::path>(home));
        EXPECT_TRUE(found) << found.error();
        if (!found || !*found) {
            return std::nullopt;
        }
        return std::make_pair((*found)->path, (*found)->reason);
    };
    using Reason = UnsafePath::Reason;
    EXPECT_EQ(unsafe(agent), std::nullopt);

    fs::permissions(agent, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(unsafe(agent), std::make_pair(agent, Reason::others_can_write));
    // A sticky bit does not make the folder holding the file safe (others may still place a
    // link under a name that is not taken yet)...
    fs::permissions(agent, fs::perms::sticky_bit, fs::perm_options::add);
    EXPECT_EQ(unsafe(agent), std::make_pair(agent, Reason::others_can_write));
    fs::permissions(agent, fs::perms::others_write | fs::perms::sticky_bit,
                    fs::perm_options::remove);

    // ...nor a folder above it that is not the system's; the walk ends at the home folder.
    fs::permissions(home, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(unsafe(agent), std::make_pair(home, Reason::others_can_write));
    fs::permissions(home, fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(unsafe(agent), std::nullopt) << "above the home folder is the system's";
    EXPECT_EQ(unsafe(agent, fs::path("/nonexistent")),
              std::make_pair(dir.path(), Reason::others_can_write))
        << "a folder outside the home is walked to the root";
    fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::remove);

    // A link on the way counts as the folders it leads to.
    const fs::path elsewhere = dir.path() / "elsewhere" / "agent";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, home / ".linked");
    EXPECT_EQ(unsafe(home / ".linked"), std::nullopt);
    fs::permissions(dir.path() / "elsewhere", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    EXPECT_EQ(unsafe(home / ".linked"),
              std::make_pair(dir.path() / "elsewhere", Reason::others_can_write));
}

// Write access given by a POSIX ACL counts like the mode's: a folder at 0700 whose list lets
// another account write shows as 0770 (the mask) and is refused, whatever its owning group.
TEST(UnsafePaths, WriteAccessGivenByAnAccessList) {
    using Acl = kavrel::test::AclEntry;
    const std::uint32_t me = ::geteuid();
    const std::uint32_t someone = me == 65534 ? 65533 : 65534;
    struct Case {
        const char* name;
        std::vector<Acl> extra; // besides the owner's rwx, the group's --- and others' ---
        std::uint16_t mask;
        bool refused;
    };
    const Case cases[] = {
        {"another user may write", {{Acl::user, 7, someone}}, 7, true},
        {"another user may write, nothing else", {{Acl::user, 2, someone}}, 2, true},
        {"a group that is not the user's own may write", {{Acl::group, 7, 65534}}, 7, true},
        {"another user's write masked off (chmod g-w)", {{Acl::user, 7, someone}}, 5, false},
        {"another user may only read", {{Acl::user, 5, someone}}, 7, false},
        {"the user's own entry", {{Acl::user, 7, me}}, 7, false},
        {"root's entry", {{Acl::user, 7, 0}}, 7, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path home = dir.path() / "home";
        const fs::path agent = home / ".codex";
        fs::create_directories(agent);
        fs::permissions(agent, fs::perms::owner_all);
        std::vector<Acl> entries = {
            {Acl::user_obj, 7}, {Acl::group_obj, 0}, {Acl::other, 0}, {Acl::mask, c.mask}};
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        if (auto why = kavrel::test::set_access_acl(agent, entries); !why.empty()) {
            GTEST_SKIP() << "skipped: no access lists on this file system (" << why << ")";
        }
        EXPECT_EQ(mode_of(agent), 0700u | (static_cast<mode_t>(c.mask) << 3)) << c.name;
        auto found = find_unsafe_folder(agent, home);
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        if (!c.refused) {
            EXPECT_FALSE(*found) << c.name;
            continue;
        }
        ASSERT_TRUE(*found) << c.name;
        EXPECT_EQ((*found)->path, agent) << c.name;
        EXPECT_EQ((*found)->reason, UnsafePath::Reason::others_can_write) << c.name;
        // The folder above, reached through a link, is judged the same way.
        fs::create_directory_symlink(agent, home / ".linked");
        fs::create_directories(home / ".linked" / "sub");
        found = find_unsafe_folder(home / ".linked" / "sub", home);
        ASSERT_TRUE(found && *found) << c.name;
        EXPECT_EQ((*found)->path, agent) << c.name;
    }
}

TEST(UnsafePaths, FoldersOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's folder needs root to make (CI runs as root)";
    }
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path agent = home / ".agent";
    fs::create_directories(agent);
    ASSERT_EQ(::chown(agent.c_str(), 65534, 65534), 0);
    auto found = find_unsafe_folder(agent, home);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, agent);
    EXPECT_EQ((*found)->reason, UnsafePath::Reason::other_owner);
    ASSERT_EQ(::chown(agent.c_str(), 0, 65534), 0);
    found = find_unsafe_folder(agent, home);
    EXPECT_TRUE(found && !*found) << "a folder of root's is the system's";
    // Writable by a group that is not the user's own.
    fs::permissions(agent, fs::perms::group_write, fs::perm_options::add);
    found = find_unsafe_folder(agent, home);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->reason, UnsafePath::Reason::others_can_write);
    // A link of another user's on the way, even to a folder of the user's own.
    fs::create_directories(dir.path() / "mine");
    fs::create_directory_symlink(dir.path() / "mine", home / ".planted");
    ASSERT_EQ(::lchown((home / ".planted").c_str(), 65534, 65534), 0);
    found = find_unsafe_folder(home / ".planted", home);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, home / ".planted");
    EXPECT_EQ((*found)->reason, UnsafePath::Reason::link_of_other_owner);
    // The system's sticky /tmp above a folder is fine; not so a sticky folder of another user.
    fs::create_directories(dir.path() / "shared" / "mine");
    fs::permissions(dir.path() / "shared", fs::perms::all | fs::perms::sticky_bit);
    found = find_unsafe_folder(dir.path() / "shared" / "mine", home);
    EXPECT_TRUE(found && !*found);
    ASSERT_EQ(::chown((dir.path() / "shared").c_str(), 65534, 65534), 0);
    found = find_unsafe_folder(dir.path() / "shared" / "mine", home);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, dir.path() / "shared");
}

// What find_unsafe_folder answers for `folder` when another account judges it (run in a child
// that has become that account): "passes", "refused: {path}" or "failed: {why}".
std::string judged_by(uid_t uid, gid_t gid, const fs::path& folder) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string answer = "could not become the account";
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            auto found = find_unsafe_folder(folder, std::nullopt);
            answer = !found   ? "failed: " + found.error()
                     : *found ? "refused: " + (*found)->path.native()
                              : "passes";
        }
        (void)!::write(out[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

// A folder the user may write to through root's group is nobody else's to change while only root
// (and the user) are in that group; a group with other accounts in it is refused. Judged as
// another account than root (nobody), since root's own group is root's.
TEST(UnsafePaths, AFolderOfRootsGroupThatOnlyRootAndTheUserAreIn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "judging as another account needs root (CI runs as root)";
    }
    constexpr uid_t NOBODY = 65534;
    constexpr gid_t NOGROUP = 65534;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path tools = dir.path() / "tools";
    const fs::path shared = dir.path() / "shared";
    for (const auto& [folder, group] : {std::pair{tools, gid_t{0}}, std::pair{shared, NOGROUP}}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), NOBODY, group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    }
    EXPECT_EQ(judged_by(NOBODY, NOGROUP, tools), "passes");
    // nogroup is not nobody's own (it is named otherwise), and other accounts are in it (sync and
    // _apt on Debian).
    EXPECT_EQ(judged_by(NOBODY, NOGROUP, shared), "refused: " + shared.native());
}

// A place on PATH that is not there yet is judged by who could make it: the links on the way and
// the folder the system reaches before the first missing name.
TEST(UnsafePlaces, FoldersNotThereYet) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(home / "apps");
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    fs::create_directory_symlink(home / "apps" / "gone" / "bin", home / "mine");
    fs::create_directory_symlink(shared / "later" / "bin", home / "theirs");
    using Reason = UnsafePath::Reason;
    const std::pair<fs::path, std::optional<std::pair<fs::path, Reason>>> cases[] = {
        {home / "apps", std::nullopt},
        {home / "apps" / "missing" / "bin", std::nullopt},
        {home / "mine", std::nullopt},
        {home / "mine" / "deeper", std::nullopt},
        {shared / "missing" / "bin", std::make_pair(shared, Reason::others_can_write)},
        {home / "theirs", std::make_pair(shared, Reason::others_can_write)},
        {shared, std::make_pair(shared, Reason::others_can_write)},
    };
    for (const auto& [place, expected] : cases) {
        auto found = find_unsafe_place(place, home);
        ASSERT_TRUE(found) << place << ": " << found.error();
        if (!expected) {
            EXPECT_FALSE(*found) << place << ": " << (*found)->path;
            continue;
        }
        ASSERT_TRUE(*found) << place;
        EXPECT_EQ(std::make_pair((*found)->path, (*found)->reason), *expected) << place;
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown((home / "mine").c_str(), 65534, 65534), 0);
        auto found = find_unsafe_place(home / "mine", home);
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->path, home / "mine");
        EXPECT_EQ((*found)->reason, Reason::link_of_other_owner);
    }
}

// A program is judged as the file that really runs: its own owner and write bits, where its links
// lead, and the interpreter a script names. Rows needing another account skip unless root.
TEST(UnsafePrograms, TheFileThatReallyRunsAndItsInterpreter) {
    constexpr uid_t OTHER = 65534;
    using Reason = UnsafePath::Reason;
    struct Case {
        const char* name;
        bool needs_root;
        // Arranges the machine around `bin/tool` (a script of the user's, 0755); answers what is
        // at fault (none: the program passes).
        std::function<std::optional<std::pair<fs::path, Reason>>(const fs::path& root)> arrange;
    };
    const Case cases[] = {
        {"the user's own program", false, [](const fs::path&) { return std::nullopt; }},
        {"a script run through env", false,
         [](const fs::path& root) {
             test::write_executable(root / "bin" / "tool", "#!/usr/bin/env node\n");
             return std::nullopt;
         }},
        {"writable by everyone", false,
         [](const fs::path& root) {
             fs::permissions(root / "bin" / "tool", fs::perms::others_write, fs::perm_options::add);
             return std::make_optional(
                 std::make_pair(root / "bin" / "tool", Reason::others_can_write_file));
         }},
        {"writable by the user's own group", true,
         [](const fs::path& root) {
             EXPECT_EQ(::chown((root / "bin" / "tool").c_str(), 0, 0), 0);
             fs::permissions(root / "bin" / "tool", fs::perms::group_write, fs::perm_options::add);
             return std::nullopt;
         }},
        {"writable by a group that is not the user's own", true,
         [](const fs::path& root) {
             EXPECT_EQ(::chown((root / "bin" / "tool").c_str(), 0, OTHER), 0);
             fs::permissions(root / "bin" / "tool", fs::perms::group_write, fs::perm_options::add);
             return std::make_optional(
                 std::make_pair(root / "bin" / "tool", Reason::others_can_write_file));
         }},
        {"another account's file in the user's folder", true,
         [](const fs::path& root) {
             EXPECT_EQ(::chown((root / "bin" / "tool").c_str(), OTHER, OTHER), 0);
             return std::make_optional(
                 std::make_pair(root / "bin" / "tool", Reason::file_of_other_owner));
         }},
        {"the user's link to another account's file in a folder of root's", true,
         [](const fs::path& root) {
             const fs::path hers = root / "system" / "tool";
             test::write_executable(hers, "#!/bin/sh\n");
             EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
             fs::remove(root / "bin" / "tool");
             fs::create_symlink("../system/tool", root / "bin" / "tool");
             return std::make_optional(std::make_pair(hers, Reason::file_of_other_owner));
         }},
        {"an interpreter of another account's", true,
         [](const fs::path& root) {
             const fs::path interpreter = root / "system" / "interpreter";
             test::write_executable(interpreter, "#!/bin/sh\n");
             EXPECT_EQ(::chown(interpreter.c_str(), OTHER, OTHER), 0);
             test::write_executable(root / "bin" / "tool", "#! " + interpreter.native() + " -x\n");
             return std::make_optional(std::make_pair(interpreter, Reason::file_of_other_owner));
         }},
        {"an interpreter not there, in a folder of the user's", false,
         [](const fs::path& root) {
             test::write_executable(root / "bin" / "tool",
                                    "#!" + (root / "system" / "gone" / "interpreter").native());
             return std::nullopt;
         }},
        {"an interpreter not there yet, in a folder everyone can write to", false,
         [](const fs::path& root) {
             const fs::path shared = root / "shared";
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
             test::write_executable(root / "bin" / "tool",
                                    "#!" + (shared / "later" / "interpreter").native());
             return std::make_optional(std::make_pair(shared, Reason::others_can_write));
         }},
        {"env starting a program of another account's", true,
         [](const fs::path& root) {
             const fs::path hers = root / "system" / "hers";
             test::write_executable(hers, "#!/bin/sh\n");
             EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
             test::write_executable(root / "bin" / "tool",
                                    "#!/usr/bin/env " + hers.native() + "\n");
             return std::make_optional(std::make_pair(hers, Reason::file_of_other_owner));
         }},
        {"env starting a name on the PATH its line sets, another account's program there", true,
         [](const fs::path& root) {
             const fs::path hers = root / "system" / "her-bin" / "node";
             test::write_executable(hers, "#!/bin/sh\n");
             EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
             test::write_executable(root / "bin" / "tool",
                                    "#!/usr/bin/env -S PATH=" + hers.parent_path().native() +
                                        " node\n");
             return std::make_optional(std::make_pair(hers, Reason::file_of_other_owner));
         }},
        {"env under a name of its own (a link to it), starting a program everyone can write to",
         false,
         [](const fs::path& root) {
             const fs::path program = root / "shared" / "run";
             test::write_executable(program, "#!/bin/sh\n");
             fs::permissions(program.parent_path(), fs::perms::others_write, fs::perm_options::add);
             fs::create_symlink("/usr/bin/env", root / "system" / "launcher");
             test::write_executable(root / "bin" / "tool",
                                    "#!" + (root / "system" / "launcher").native() + " " +
                                        program.native() + "\n");
             return std::make_optional(
                 std::make_pair(program.parent_path(), Reason::others_can_write));
         }},
        {"env starting, with a split string, a program everyone can write to", false,
         [](const fs::path& root) {
             const fs::path program = root / "system" / "run";
             test::write_executable(program, "#!/bin/sh\n");
             fs::permissions(program, fs::perms::others_write, fs::perm_options::add);
             test::write_executable(root / "bin" / "tool",
                                    "#!/usr/bin/env -S " + program.native() + " --flag\n");
             return std::make_optional(std::make_pair(program, Reason::others_can_write_file));
         }},
        {"five interpreters, the fifth in a folder everyone can write to", false,
         [](const fs::path& root) {
             const fs::path shared = root / "shared";
             test::write_executable(shared / "i5", "#!/bin/sh\n");
             fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
             fs::path next = shared / "i5";
             for (int level = 4; level >= 1; --level) {
                 const fs::path at = root / "system" / fs::path("i").concat(std::to_string(level));
                 test::write_executable(at, "#!" + next.native() + "\n");
                 next = at;
             }
             test::write_executable(root / "bin" / "tool", "#!" + next.native() + "\n");
             return std::make_optional(std::make_pair(shared, Reason::others_can_write));
         }},
        {"six interpreters, more than the system runs", false,
         [](const fs::path& root) {
             fs::path next = "/bin/sh";
             for (int level = 6; level >= 1; --level) {
                 const fs::path at = root / "system" / fs::path("i").concat(std::to_string(level));
                 test::write_executable(at, "#!" + next.native() + "\n");
                 next = at;
             }
             test::write_executable(root / "bin" / "tool", "#!" + next.native() + "\n");
             return std::make_optional(
                 std::make_pair(root / "system" / "i6", Reason::too_many_interpreters));
         }},
        {"an interpreter's interpreter in a folder everyone can write to", false,
         [](const fs::path& root) {
             const fs::path shared = root / "shared";
             test::write_executable(shared / "inner", "#!/bin/sh\n");
             fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
             test::write_executable(root / "system" / "outer", "#!" + (shared / "inner").native());
             test::write_executable(root / "bin" / "tool",
                                    "#!" + (root / "system" / "outer").native() + "\n");
             return std::make_optional(std::make_pair(shared, Reason::others_can_write));
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        fs::create_directories(dir.path() / "system");
        test::write_executable(dir.path() / "bin" / "tool", "#!/bin/sh\nexit 0\n");
        const auto expected = c.arrange(dir.path());
        auto found = find_unsafe_program(dir.path() / "bin" / "tool", home);
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        if (!expected) {
            EXPECT_FALSE(*found) << c.name << ": " << (*found)->path;
            continue;
        }
        ASSERT_TRUE(*found) << c.name;
        EXPECT_EQ(std::make_pair((*found)->path, (*found)->reason), *expected) << c.name;
    }
    // Write access to the file given by an access list counts as its mode's.
    TempDir dir;
    const fs::path tool = dir.path() / "tool";
    test::write_executable(tool, "#!/bin/sh\n");
    using Acl = kavrel::test::AclEntry;
    const std::uint32_t someone = ::geteuid() == 65534 ? 65533 : 65534;
    if (auto why = kavrel::test::set_access_acl(tool, {{Acl::user_obj, 7},
                                                       {Acl::group_obj, 5},
                                                       {Acl::other, 5},
                                                       {Acl::mask, 7},
                                                       {Acl::user, 6, someone}});
        !why.empty()) {
        GTEST_SKIP() << "skipped the access list row: none on this file system (" << why << ")";
    }
    auto found = find_unsafe_program(tool, dir.path());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, tool);
    EXPECT_EQ((*found)->reason, Reason::others_can_write_file);
}

// The program env starts for a script is judged as env reads the script's line (the rest of the
// line is one argument: options, a split string, settings, then the program): a path, or a name
// found on the PATH the program gets. A line whose program cannot be told is a failure.
TEST(UnsafePrograms, TheProgramEnvStarts) {
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    const fs::path program = shared / "prog";
    test::write_executable(program, "#!/bin/sh\n");
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    const fs::path tool = dir.path() / "bin" / "tool";
    const std::string p = program.native();
    struct Case {
        std::string line; // after "#!/usr/bin/env"
        // With the shared folder on the program's PATH: refused ("shared"), passes (""), or
        // cannot be told ("?"); and without a PATH to look names up on.
        const char* on_path;
        const char* without_path;
    };
    const Case cases[] = {
        {" " + p, "shared", "shared"},
        {" -S " + p + " --flag", "shared", "shared"},
        {"   -S   -i FOO=1 '" + p + "' x", "shared", "shared"},
        {" -vS" + p, "shared", "shared"},
        {" --split-string=" + p + " -x", "shared", "shared"},
        {" -S -u NAME -C /tmp -- " + p, "shared", "shared"},
        {" -S \"" + p + "\" # a comment", "shared", "shared"},
        {" prog", "shared", ""},
        {" -S prog --flag", "shared", ""},
        {" -S A=1 B=2 prog", "shared", ""},
        // The whole rest of the line is one setting: env runs nothing.
        {" FOO=1 " + p, "", ""},
        {"", "", ""},
        // Another file of the name could be put in a folder of the PATH: env would start it.
        {" no-such-program", "shared", ""},
        // A PATH the line sets is where env looks: the program's own has no say.
        {" -S PATH=" + shared.native() + " prog", "shared", "shared"},
        {" -S PATH=/nonexistent:" + shared.native() + " A=1 prog", "shared", "shared"},
        {" -S -u PATH PATH=" + shared.native() + " prog", "shared", "shared"},
        {" -S PATH=" + (dir.path() / "empty").native() + " prog", "", ""},
        // Cleared or unset, the C library's own PATH: the system's folders.
        {" -S -i prog", "", ""},
        {" -S -u PATH prog", "", ""},
        {" -S --ignore-environment sh", "", ""},
        {" -S #" + p, "", ""},
        // What depends on the moment or the child: its variables, a relative path.
        {" -S ${HOME}/prog", "?", "?"},
        {" ./prog", "?", "?"},
        {" -x " + p, "?", "?"},
        {" -S '" + p, "?", "?"},
        {" -S PATH=bin:/usr/bin prog", "?", "?"},
        {" -S PATH= prog", "?", "?"},
    };
    const std::string search_path = (dir.path() / "empty").native() + ":" + shared.native();
    for (const auto& c : cases) {
        test::write_executable(tool, "#!/usr/bin/env" + c.line + "\n");
        for (const bool with_path : {true, false}) {
            auto found = find_unsafe_program(
                tool, dir.path(),
                with_path ? std::optional<std::string_view>(search_path) : std::nullopt);
            const std::string expected = with_path ? c.on_path : c.without_path;
            const std::string name = c.line + (with_path ? " (on PATH)" : " (no PATH)");
            if (expected == "?") {
                EXPECT_FALSE(found) << name;
                continue;
            }
            ASSERT_TRUE(found) << name << ": " << found.error();
            if (expected.empty()) {
                EXPECT_FALSE(*found) << name << ": " << (*found)->path;
                continue;
            }
            ASSERT_TRUE(*found) << name;
            EXPECT_EQ((*found)->path, shared) << name;
            EXPECT_EQ((*found)->reason, UnsafePath::Reason::others_can_write) << name;
        }
    }
    // The usual lines run: node and sh found where the program's PATH leads, or the one a line
    // sets.
    const fs::path usual = dir.path() / "usual";
    test::write_executable(usual / "node", "#!/bin/sh\n");
    for (const std::string& line : std::vector<std::string>{
             "#!/usr/bin/env node\n", "#!/usr/bin/env sh\n",
             "#!/usr/bin/env -S node --no-warnings\n",
             "#!/usr/bin/env -S PATH=" + usual.native() + ":/usr/bin node\n"}) {
        test::write_executable(tool, line);
        auto found = find_unsafe_program(tool, dir.path(), usual.native() + ":/usr/bin:/bin");
        ASSERT_TRUE(found) << line << found.error();
        EXPECT_FALSE(*found) << line << (*found)->path;
    }
    // A node of the line's own PATH, not the usual one the program gets.
    test::write_executable(shared / "node", "#!/bin/sh\n");
    test::write_executable(tool, "#!/usr/bin/env -S PATH=" + shared.native() + " node\n");
    auto hers = find_unsafe_program(tool, dir.path(), usual.native() + ":/usr/bin:/bin");
    ASSERT_TRUE(hers && *hers);
    EXPECT_EQ((*hers)->path, shared);
    // A script that starts itself through env without end.
    test::write_executable(tool, "#!/usr/bin/env " + tool.native() + "\n");
    auto endless = find_unsafe_program(tool, dir.path());
    ASSERT_TRUE(endless && *endless);
    EXPECT_EQ((*endless)->reason, UnsafePath::Reason::too_many_interpreters);
}

// A settings file is judged as a program is, without an interpreter; one not there yet, by who
// could make it.
TEST(UnsafeFiles, ASettingsFileAndWhereItWouldBe) {
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    const fs::path mine = dir.path() / "mine";
    test::write_file(mine / "npmrc", "#!" + (shared / "x").native() + "\n");
    struct Case {
        fs::path file;
        std::optional<std::pair<fs::path, UnsafePath::Reason>> expected;
    };
    fs::create_symlink(shared / "npmrc", mine / "to-shared");
    const Case cases[] = {
        {mine / "npmrc", std::nullopt},           // its "#!" line names nothing it runs
        {mine / "later" / "npmrc", std::nullopt}, // not there, in a folder of the user's
        {shared / "npmrc", std::make_pair(shared, UnsafePath::Reason::others_can_write)},
        {shared / "a" / "npmrc", std::make_pair(shared, UnsafePath::Reason::others_can_write)},
        {mine / "to-shared", std::make_pair(shared, UnsafePath::Reason::others_can_write)},
    };
    for (const auto& c : cases) {
        auto found = find_unsafe_file(c.file, dir.path());
        ASSERT_TRUE(found) << c.file << ": " << found.error();
        if (!c.expected) {
            EXPECT_FALSE(*found) << c.file << ": " << (*found)->path;
            continue;
        }
        ASSERT_TRUE(*found) << c.file;
        EXPECT_EQ(std::make_pair((*found)->path, (*found)->reason), *c.expected) << c.file;
    }
}

// Everything below a folder a program loads code from is judged; what a link leads to outside it
// is judged on its own, not walked.
TEST(UnsafeTrees, EveryFolderFileAndLinkBelow) {
    constexpr uid_t OTHER = 65534;
    using Reason = UnsafePath::Reason;
    struct Case {
        const char* name;
        bool needs_root;
        // Arranges `tree` (a folder of the user's holding lib/cli.js, lib/other.js,
        // node_modules/dep/index.js and node_modules/.bin/cli -> ../../lib/cli.js) and `outside`;
        // answers what is at fault.
        std::function<std::optional<std::pair<fs::path, Reason>>(const fs::path& tree,
                                                                 const fs::path& outside)>
            arrange;
    };
    const Case cases[] = {
        {"the user's own tree", false,
         [](const fs::path&, const fs::path&) { return std::nullopt; }},
        {"a 0775 tree in the user's own group", true,
         [](const fs::path& tree, const fs::path&) {
             for (const auto& entry : fs::recursive_directory_iterator(tree)) {
                 if (!entry.is_symlink()) {
                     EXPECT_EQ(::chown(entry.path().c_str(), 0, 0), 0);
                     fs::permissions(entry.path(), fs::perms::group_write, fs::perm_options::add);
                 }
             }
             return std::nullopt;
         }},
        {"a link leading nowhere", false,
         [](const fs::path& tree, const fs::path&) {
             fs::create_symlink("missing.js", tree / "lib" / "gone.js");
             return std::nullopt;
         }},
        {"a link leading nowhere yet, into a folder everyone can write to", false,
         [](const fs::path& tree, const fs::path& outside) {
             fs::permissions(outside, fs::perms::others_write, fs::perm_options::add);
             fs::create_symlink(outside / "later.js", tree / "lib" / "later.js");
             return std::make_optional(std::make_pair(outside, Reason::others_can_write));
         }},
        {"a file deep inside writable by everyone", false,
         [](const fs::path& tree, const fs::path&) {
             fs::permissions(tree / "lib" / "other.js", fs::perms::others_write,
                             fs::perm_options::add);
             return std::make_optional(
                 std::make_pair(tree / "lib" / "other.js", Reason::others_can_write_file));
         }},
        {"a link to a folder outside that everyone can write to", false,
         [](const fs::path& tree, const fs::path& outside) {
             fs::permissions(outside, fs::perms::others_write, fs::perm_options::add);
             fs::create_directory_symlink(outside, tree / "node_modules" / "linked");
             return std::make_optional(std::make_pair(outside, Reason::others_can_write));
         }},
        {"a folder of another account's inside", true,
         [](const fs::path& tree, const fs::path&) {
             const fs::path dep = tree / "node_modules" / "dep";
             EXPECT_EQ(::chown(dep.c_str(), OTHER, OTHER), 0);
             return std::make_optional(std::make_pair(dep, Reason::other_owner));
         }},
        {"a file of another account's inside", true,
         [](const fs::path& tree, const fs::path&) {
             const fs::path file = tree / "node_modules" / "dep" / "index.js";
             EXPECT_EQ(::chown(file.c_str(), OTHER, OTHER), 0);
             return std::make_optional(std::make_pair(file, Reason::file_of_other_owner));
         }},
        {"a link of another account's inside, leading nowhere yet", true,
         [](const fs::path& tree, const fs::path& outside) {
             const fs::path link = tree / "lib" / "later.js";
             fs::create_symlink(outside / "later.js", link);
             EXPECT_EQ(::lchown(link.c_str(), OTHER, OTHER), 0);
             return std::make_optional(std::make_pair(link, Reason::link_of_other_owner));
         }},
        {"a link of another account's inside", true,
         [](const fs::path& tree, const fs::path&) {
             const fs::path link = tree / "node_modules" / ".bin" / "cli";
             EXPECT_EQ(::lchown(link.c_str(), OTHER, OTHER), 0);
             return std::make_optional(std::make_pair(link, Reason::link_of_other_owner));
         }},
        {"a link to another account's file outside", true,
         [](const fs::path& tree, const fs::path& outside) {
             test::write_file(outside / "dep.js", "");
             EXPECT_EQ(::chown((outside / "dep.js").c_str(), OTHER, OTHER), 0);
             fs::create_symlink(outside / "dep.js", tree / "lib" / "dep.js");
             return std::make_optional(
                 std::make_pair(outside / "dep.js", Reason::file_of_other_owner));
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        TempDir dir;
        const fs::path home = dir.path() / "home";
        // Reached through the user's own link, as ~/.local/node -> ~/opt/node-v24.
        const fs::path tree = home / "opt" / "npm";
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(outside);
        test::write_file(tree / "lib" / "cli.js", "");
        test::write_file(tree / "lib" / "other.js", "");
        test::write_file(tree / "node_modules" / "dep" / "index.js", "");
        fs::create_directories(tree / "node_modules" / ".bin");
        fs::create_symlink("../../lib/cli.js", tree / "node_modules" / ".bin" / "cli");
        fs::create_directory_symlink(home / "opt", home / "linked");
        const auto expected = c.arrange(tree, outside);
        auto found = find_unsafe_tree(home / "linked" / "npm", home);
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        if (!expected) {
            EXPECT_FALSE(*found) << c.name << ": " << (*found)->path;
            continue;
        }
        ASSERT_TRUE(*found) << c.name;
        EXPECT_EQ(std::make_pair((*found)->path, (*found)->reason), *expected) << c.name;
    }
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(display_path(fs::path("/home/u/配置.json")), "/home/u/配置.json");
    EXPECT_EQ(display_path(fs::path("/tmp/a\xff"
                                    "b")),
              "/tmp/a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xE6\x97"), "\xEF\xBF\xBD"); // cut sequence
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // overlong
}

TEST(Encoding, Base64AndSha256) {
    EXPECT_EQ(base64url_encode(""), "");
    EXPECT_EQ(base64url_encode("f"), "Zg");
    EXPECT_EQ(base64url_encode("fo"), "Zm8");
    EXPECT_EQ(base64url_encode("foo"), "Zm9v");
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    for (std::string_view piece : {"a", "", "bc"}) {
        pieces.update(piece);
    }
    EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
    auto a = random_bytes(32);
    auto b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

TEST(Clock, LocalTimeAndNanos) {
    auto t = local_time_now();
    EXPECT_GE(t.year, 2024);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
    EXPECT_GT(unix_time_nanos(), 1'700'000'000'000'000'000LL);
    EXPECT_GT(process_id(), 0u);
}

TEST(EnvStore, ChangesAreSeenByLookupsAndChildren) {
    TempHome home;
    EXPECT_EQ(home_dir(), home.home());
    EXPECT_EQ(roaming_app_data_dir(), home.home() / ".config");
    home.set_env("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(roaming_app_data_dir(), fs::path("/elsewhere/config"));
    home.set_env("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(roaming_app_data_dir(), home.home() / ".config") << "relative values are ignored";
    EXPECT_EQ(local_app_data_dir(), home.home() / ".local" / "share");
    EXPECT_EQ(cache_dir(), home.home() / ".cache");
    home.set_env("XDG_CACHE_HOME", "/elsewhere/cache");
    EXPECT_EQ(cache_dir(), fs::path("/elsewhere/cache"));

    home.set_env("KAVREL_PROBE", "from-store");
    auto out = run_process({.argv = {"sh", "-c", "printf %s \"$KAVREL_PROBE\""}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_data, "from-store");
}

// A home, a folder of the user's, one everyone may write to (its programs note each run in `ran`).
struct TwoFolders {
    TempHome home;
    TempDir dir;
    fs::path shared = dir.path() / "shared";
    fs::path mine = dir.path() / "mine";
    fs::path ran = dir.path() / "ran";
};

// Every child gets its PATH without the folders another account could have put programs in,
// whoever named them, and is judged as it really runs before it starts: a program found by name on
// that PATH, or named by its path, that another account could change is not started, whichever
// way it would be started.
TEST(ChildProcesses, GetAJudgedPathAndRunOnlyWhatPasses) {
    TwoFolders f;
    auto& [home, dir, shared, mine, ran] = f;
    test::write_executable(shared / "tool", "#!/bin/sh\necho hers >> '" + ran.native() + "'\n");
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    test::write_executable(mine / "tool",
                           "#!/bin/sh\necho mine >> '" + ran.native() + "'\nprintf %s \"$PATH\"\n");
    home.set_env("PATH", shared.native() + ":" + mine.native() + ":/usr/bin:/bin");
    auto out = run_process({.argv = {"tool"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_data, mine.native() + ":/usr/bin:/bin");
    EXPECT_EQ(find_program("tool"), mine / "tool");
    EXPECT_EQ(child_path(), mine.native() + ":/usr/bin:/bin");
    // A PATH the options give is judged the same way.
    out = run_process({.argv = {"tool"}, .env_overrides = {{"PATH", shared.native()}}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "tool: program not found");

    fs::permissions(mine / "tool", fs::perms::others_write, fs::perm_options::add);
    const std::string refusal = "refusing to run " + (mine / "tool").native() +
                                ": other users can write to the file " + (mine / "tool").native();
    for (const auto& argv : {std::vector<std::string>{"tool"}, {(mine / "tool").native()}}) {
        out = run_process({.argv = argv});
        ASSERT_FALSE(out) << argv[0];
        EXPECT_EQ(out.error(), refusal) << argv[0];
        auto detached = spawn_detached({.argv = argv});
        ASSERT_FALSE(detached) << argv[0];
        EXPECT_EQ(detached.error(), refusal) << argv[0];
        auto watched = spawn_detached_watched({.argv = argv}, std::chrono::milliseconds(0));
        ASSERT_FALSE(watched) << argv[0];
        EXPECT_EQ(watched.error(), refusal) << argv[0];
    }
    // A script whose env line sets a PATH with her folder on it.
    fs::permissions(mine / "tool", fs::perms::others_write, fs::perm_options::remove);
    test::write_executable(mine / "tool", "#!/usr/bin/env -S PATH=" + shared.native() + " tool\n");
    out = run_process({.argv = {"tool"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "refusing to run " + (mine / "tool").native() +
                               ": other users can write to the folder " + shared.native());
    EXPECT_EQ(test::read_file(ran), "mine\n") << "the planted program ran";
}

// The system's own programs the app starts pass as the system lays them out: x-terminal-emulator
// through the alternatives to lxterm (a script that starts xterm), xterm, xdg-open (a script),
// tar, xz, env, bash, node and npm (a link to a script started through env node). Each is checked
// where this machine has it.
TEST(ChildProcesses, TheSystemsOwnProgramsStart) {
    TempHome home;
    home.set_env("PATH", "/usr/local/bin:/usr/bin:/bin");
    int checked = 0;
    for (const char* program :
         {"x-terminal-emulator", "xterm", "xdg-open", "tar", "xz", "env", "bash", "node", "npm"}) {
        if (!find_program(program)) {
            continue;
        }
        ++checked;
        EXPECT_TRUE(check_child({.argv = {program, "--version"}})) << program;
    }
    if (checked == 0) {
        GTEST_SKIP() << "none of the system's programs is there";
    }
}

// The settings of a child's environment that name a program to run or a file to load are judged
// like the program itself before it starts (whatever the child: any of them may start node, npm,
// bash or a browser by name): NODE_OPTIONS and npm's node-options (--require, -r, --import,
// --loader, --experimental-loader, --openssl-config, in node's own forms), npm's script-shell,
// BASH_ENV and BROWSER. What names something another account could change is refused, naming the
// setting; what cannot be told (a shell named by a relative path, a variable in BASH_ENV) is
// refused as not checked.
TEST(ChildProcesses, SettingsThatNameWhatAChildLoadsAreJudged) {
    // Children started with no folder of their own run where the program runs: a folder of
    // root's here, wherever the tests are run from.
    test::StartedIn started_in("/");
    TwoFolders f;
    auto& [home, dir, shared, mine, ran] = f;
    for (const char* name : {"her.js", "sh", "browser", "bashrc"}) {
        test::write_executable(shared / name, "#!/bin/sh\necho hers >> '" + ran.native() + "'\n");
    }
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    test::write_file(mine / "own.js", "\n");
    test::write_executable(mine / "browser", "#!/bin/sh\n");
    home.set_env("PATH", mine.native() + ":/usr/bin:/bin");
    const std::string her = (shared / "her.js").native();
    const std::string own = (mine / "own.js").native();
    struct Case {
        std::string setting;
        std::string value;
        // What the refusal names ("" when the child starts; "?" when it cannot be told).
        std::string named;
    };
    const Case cases[] = {
        {"NODE_OPTIONS", "--require " + her, her},
        {"NODE_OPTIONS", "--max-old-space-size=100 -r " + her, her},
        {"NODE_OPTIONS", "--require=" + her, her},
        {"NODE_OPTIONS", "\"--require\" \"" + her + "\"", her},
        {"NODE_OPTIONS", "--import file://" + her, "file://" + her},
        {"NODE_OPTIONS", "--experimental_loader=" + her, her},
        {"NODE_OPTIONS", "--require " + (shared / "her").native(), (shared / "her").native()},
        {"NODE_OPTIONS", "--require " + own + " --no-warnings", ""},
        {"NODE_OPTIONS", "--import data:text/javascript,0", ""},
        // An OpenSSL configuration may name a library for node to load.
        {"NODE_OPTIONS", "--openssl-config=" + her, her},
        {"NODE_OPTIONS", "--openssl_config " + own, ""},
        {"NODE_OPTIONS", "--require \"" + her, ""}, // node refuses to start: nothing loads
        {"node_options", "--require " + her, ""},   // node reads no such variable
        {"npm_config_node_options", "--require " + her, her},
        {"NPM_CONFIG_NODE_OPTIONS", "-r " + her, her},
        {"npm_config_script_shell", (shared / "sh").native(), (shared / "sh").native()},
        {"NPM_CONFIG_SCRIPT_SHELL", (shared / "sh").native(), (shared / "sh").native()},
        {"npm_config_script_shell", "bash", ""},
        {"npm_config_script_shell", "sh/../sh", "?"},
        {"BASH_ENV", (shared / "bashrc").native(), (shared / "bashrc").native()},
        {"BASH_ENV", "$HOME/.bashrc", "?"},
        {"BROWSER", "browser %s:" + (shared / "browser").native(), (shared / "browser").native()},
        {"BROWSER", "browser:firefox", ""},
    };
    const std::string sh = find_in_path("sh", child_path())->native();
    for (const auto& c : cases) {
        auto out =
            run_process({.argv = {"sh", "-c", "exit 0"}, .env_overrides = {{c.setting, c.value}}});
        const std::string name = c.setting + "=" + c.value;
        if (c.named.empty()) {
            EXPECT_TRUE(out) << name << ": " << out.error();
            continue;
        }
        ASSERT_FALSE(out) << name;
        if (c.named == "?") {
            EXPECT_TRUE(out.error().starts_with("refusing to run " + sh + ": cannot check it: " +
                                                c.setting + ": cannot tell which "))
                << name << ": " << out.error();
            continue;
        }
        EXPECT_EQ(out.error(), "refusing to run " + sh + " with " + c.setting + " naming " +
                                   c.named + ": other users can write to the folder " +
                                   shared.native())
            << name;
    }
    // The file node finds for a name without its ending, another account's in a folder of root's.
    if (::geteuid() == 0) {
        const fs::path opt = dir.path() / "opt";
        test::write_file(opt / "hook.js", "\n");
        ASSERT_EQ(::chown((opt / "hook.js").c_str(), 65534, 65534), 0);
        auto out =
            run_process({.argv = {"sh", "-c", "exit 0"},
                         .env_overrides = {{"NODE_OPTIONS", "-r " + (opt / "hook").native()}}});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "refusing to run " + sh + " with NODE_OPTIONS naming " +
                                   (opt / "hook").native() + ": the file " +
                                   (opt / "hook.js").native() + " belongs to another user");
    }
    // The real node loads the user's own file and never another account's.
    auto node = find_in_path("node", "/usr/bin:/bin");
    if (!node) {
        GTEST_SKIP() << "skipped the real node: none in /usr/bin";
    }
    test::write_file(mine / "own.js",
                     "require('fs').appendFileSync('" + ran.native() + "', 'mine\\n');\n");
    test::write_file(shared / "her.js",
                     "require('fs').appendFileSync('" + ran.native() + "', 'hers\\n');\n");
    for (const std::string& file : {own, her}) {
        auto out = run_process({.argv = {node->native(), "-e", "0"},
                                .env_overrides = {{"NODE_OPTIONS", "-r " + file}}});
        EXPECT_EQ(out.has_value(), file == own) << file;
    }
    EXPECT_EQ(test::read_file(ran), "mine\n");
}

// Makes a file or folder another account's: hers when the test runs as root, else one everyone
// can write to. Answers the fault the judge names.
std::string make_hers(const fs::path& at) {
    const bool folder = fs::is_directory(at);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        return (folder ? "the folder " : "the file ") + at.native() + " belongs to another user";
    }
    fs::permissions(at, fs::perms::others_write, fs::perm_options::add);
    return (folder ? "other users can write to the folder "
                   : "other users can write to the file ") +
           at.native();
}

// A home with a project of the user's in it and dotenv installed there ("npm install dotenv" in
// the home folder makes ~/package.json and ~/node_modules/dotenv), a folder everyone may write to
// (sticky, as /tmp), a folder named on NODE_PATH and a Node.js whose node is first on the PATH.
struct ModuleMachine {
    TempHome home;
    TempDir dir;
    fs::path h = home.home();
    fs::path dotenv = h / "node_modules" / "dotenv";
    fs::path shared = dir.path() / "shared";
    fs::path node_path = dir.path() / "lib";
    fs::path prefix = dir.path() / "node";
    ModuleMachine() {
        test::write_file(h / "package.json", R"({"dependencies": {"dotenv": "^16.4.5"}})");
        test::write_file(dotenv / "package.json", R"({"name": "dotenv", "main": "lib/main.js"})");
        test::write_file(dotenv / "lib" / "main.js", "\n");
        test::write_file(dotenv / "config.js", "\n");
        test::write_file(h / "setup.js", "\n");
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        test::write_executable(prefix / "bin" / "node");
        home.set_env("PATH", (prefix / "bin").native() + ":/usr/bin:/bin");
        home.set_env("NODE_PATH", node_path.native());
    }
    // dotenv installed in another folder (a copy of the home's).
    fs::path install(const fs::path& node_modules) const {
        fs::create_directories(node_modules);
        fs::copy(dotenv, node_modules / "dotenv", fs::copy_options::recursive);
        return node_modules / "dotenv";
    }
};

// A module node is told to load by a relative path or a package name is judged as node finds it
// from the folder the child starts in: a relative path as node resolves it (by name, ".." taken
// out before any link is followed; for --import as a URL); a package name in the package that
// folder belongs to (its nearest package.json), the node_modules folders from there up to the
// root, then for --require NODE_PATH, ~/.node_modules, ~/.node_libraries and the lib/node of the
// Node.js on the PATH: every place up to the one it is found in, then the package's whole folder
// and the "main" it names outside it. The user's own passes; another account's package or file,
// or a place before it she could put one in, is refused; what node finds nowhere passes (node
// fails to start, nothing loads).
TEST(ChildProcesses, ModulesNamedByARelativePathOrAPackageAreJudgedAsNodeFindsThem) {
    struct Case {
        const char* name;
        std::string node_options;
        // Arranges the machine; answers the folder the child starts in and the fault the refusal
        // names ("" when the child starts, "?" when it cannot be told).
        std::function<std::pair<fs::path, std::string>(ModuleMachine&)> arrange;
        bool needs_root = false;
    };
    // A package.json of hers in the folder above the start folder: its package, named as asked
    // with "exports", would be loaded first.
    const auto hers_above = [](ModuleMachine& m) {
        fs::create_directories(m.h / "work");
        return std::make_pair(m.h / "work", make_hers(m.h / "package.json"));
    };
    const Case cases[] = {
        {"the user's own package in ~/node_modules, started in the home folder",
         "--require dotenv/config --import dotenv/config -r dotenv",
         [](ModuleMachine& m) { return std::make_pair(m.h, std::string()); }},
        {"the user's own file by a relative path, started in a link to the home folder",
         "--require ./setup -r ./setup.js --import ./setup.js",
         [](ModuleMachine& m) {
             fs::create_directory_symlink(m.h, m.dir.path() / "home");
             return std::make_pair(m.dir.path() / "home", std::string());
         }},
        {"another account's file in the user's package", "--require dotenv/config",
         [](ModuleMachine& m) {
             return std::make_pair(m.h, make_hers(m.dotenv / "lib" / "main.js"));
         }},
        {"another account's package, by --import", "--import dotenv/config",
         [](ModuleMachine& m) { return std::make_pair(m.h, make_hers(m.dotenv)); }},
        {"another account's file by a relative path through a link and ..",
         "--require ./elsewhere/../setup.js",
         [](ModuleMachine& m) {
             test::write_file(m.dir.path() / "setup.js", "\n");
             fs::create_directories(m.dir.path() / "sub");
             fs::create_directory_symlink(m.dir.path() / "sub", m.h / "elsewhere");
             return std::make_pair(m.h, make_hers(m.h / "setup.js"));
         }},
        {"an ES module's relative path read as a URL", "--import ./her%20file.mjs?v=1",
         [](ModuleMachine& m) {
             test::write_file(m.h / "her file.mjs", "\n");
             return std::make_pair(m.h, make_hers(m.h / "her file.mjs"));
         }},
        {"the package.json of another account's that the start folder belongs to",
         "--require dotenv/config", hers_above},
        {"the same, for --require by a path", "--require ./setup.js", hers_above},
        {"a start folder reached through another account's link", "--require dotenv/config",
         [](ModuleMachine& m) {
             fs::create_directories(m.h / "work");
             fs::create_directory_symlink(m.h / "work", m.h / "link");
             EXPECT_EQ(::lchown((m.h / "link").c_str(), 65534, 65534), 0);
             return std::make_pair(m.h / "link", "the link " + (m.h / "link").native() +
                                                     " belongs to another user");
         },
         /*needs_root=*/true},
        {"a project in a folder everyone may write to, its own package", "--require dotenv/config",
         [](ModuleMachine& m) {
             test::write_file(m.shared / "project" / "package.json", "{}");
             m.install(m.shared / "project" / "node_modules");
             return std::make_pair(m.shared / "project", std::string());
         },
         /*needs_root=*/true},
        {"a project in a folder everyone may write to, the package found past that folder",
         "--require dotenv/config",
         [](ModuleMachine& m) {
             test::write_file(m.shared / "project" / "package.json", "{}");
             m.install(m.h / ".node_modules");
             return std::make_pair(m.shared / "project",
                                   "other users can write to the folder " + m.shared.native());
         }},
        {"another account's package on NODE_PATH", "--require dotenv/config",
         [](ModuleMachine& m) {
             return std::make_pair(fs::path("/"), make_hers(m.install(m.node_path)));
         }},
        {"--import does not look in NODE_PATH", "--import dotenv/config",
         [](ModuleMachine& m) {
             make_hers(m.install(m.node_path));
             return std::make_pair(fs::path("/"), std::string());
         }},
        {"another account's package in ~/.node_modules", "--require dotenv",
         [](ModuleMachine& m) {
             return std::make_pair(fs::path("/"), make_hers(m.install(m.h / ".node_modules")));
         }},
        {"another account's package in the lib/node of the Node.js on the PATH", "--require dotenv",
         [](ModuleMachine& m) {
             return std::make_pair(fs::path("/"), make_hers(m.install(m.prefix / "lib" / "node")));
         }},
        {"a package found nowhere", "--require not-installed/register --import not-either",
         [](ModuleMachine&) { return std::make_pair(fs::path("/"), std::string()); }},
        {"a main naming a file in a folder everyone may write to", "--require dotenv",
         [](ModuleMachine& m) {
             test::write_file(m.dotenv / "package.json",
                              R"({"main": ")" + (m.shared / "main.js").native() + "\"}");
             return std::make_pair(m.h, "other users can write to the folder " + m.shared.native());
         }},
        {"a name leading out of its package's folder", "--require dotenv/../../setup",
         [](ModuleMachine& m) { return std::make_pair(m.h, std::string("?")); }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        ModuleMachine m;
        const auto [start, fault] = c.arrange(m);
        auto out = run_process({.argv = {"sh", "-c", "exit 0"},
                                .cwd = start,
                                .env_overrides = {{"NODE_OPTIONS", c.node_options}}});
        if (fault.empty()) {
            EXPECT_TRUE(out) << c.name << ": " << out.error();
            continue;
        }
        ASSERT_FALSE(out) << c.name;
        const std::string sh = find_in_path("sh", child_path())->native();
        if (fault == "?") {
            EXPECT_TRUE(out.error().starts_with("refusing to run " + sh +
                                                ": cannot check it: NODE_OPTIONS: cannot tell "))
                << c.name << ": " << out.error();
            continue;
        }
        EXPECT_TRUE(out.error().starts_with("refusing to run " + sh + " with NODE_OPTIONS naming "))
            << c.name << ": " << out.error();
        EXPECT_TRUE(out.error().ends_with(": " + fault)) << c.name << ": " << out.error();
    }
}

// The real node loads what the judge found, in node's order: NODE_PATH before ~/.node_modules,
// and never a package the judge refused.
TEST(ChildProcesses, TheRealNodeLoadsThePackageTheJudgeFound) {
    auto node = find_in_path("node", "/usr/bin:/bin");
    if (!node) {
        GTEST_SKIP() << "skipped the real node: none in /usr/bin";
    }
    ModuleMachine m;
    const fs::path ran = m.dir.path() / "ran";
    const auto package = [&](const fs::path& folder, const char* mark) {
        test::write_file(folder / "pk" / "index.js", "require('fs').appendFileSync('" +
                                                         ran.native() + "', '" + mark + "\\n');\n");
        return folder / "pk";
    };
    const fs::path on_node_path = package(m.node_path, "node-path");
    package(m.h / ".node_modules", "home");
    const auto run = [&] {
        return run_process({.argv = {node->native(), "-e", "0"},
                            .cwd = fs::path("/"),
                            .env_overrides = {{"NODE_OPTIONS", "--require pk"}}});
    };
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << out->stderr_data;
    make_hers(on_node_path / "index.js");
    EXPECT_FALSE(run());
    fs::remove_all(on_node_path);
    out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(test::read_file(ran), "node-path\nhome\n");
}

TEST(Processes, CapturesInputOutputAndExitCode) {
    auto out =
        run_process({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}, .stdin_data = "piped"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_data, "piped");
    EXPECT_EQ(out->stderr_data, "err\n");
    EXPECT_EQ(out->exit_code, 3);
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(run_process({.argv = {"kavrel-no-such-program"}}));
    // An argument is never interpreted by a shell.
    auto literal = run_process({.argv = {"printf", "%s", "$(id); rm -rf /"}});
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->stdout_data, "$(id); rm -rf /");
}

TEST(Processes, RunningGroupsAreKilledWhenTheProgramEnds) {
    TempDir dir;
    auto started = dir.path() / "started";
    std::optional<Result<ProcessOutput>> out;
    std::thread run([&] {
        out = run_process(
            {.argv = {"sh", "-c",
                      "touch '" + started.string() + "'; sleep " +
                          test::sleep_seconds(test::scaled(std::chrono::seconds(30)))}});
    });
    auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_running_processes();
    run.join();
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->signal, SIGKILL);
    EXPECT_EQ((*out)->exit_code, -1);
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
}

// The window's end signals, held in a thread of its own (the test's other threads do not hold
// them, so only signals sent to this thread are used): they wait to be read from the descriptor,
// and a program started meanwhile holds none, so that SIGTERM still ends an installer.
TEST(EndSignals, WaitForTheWindowButNotInProgramsStarted) {
    EXPECT_FALSE(end_signal_fd()) << "not held yet";
    std::thread([] {
        hold_end_signals();
        Result<int> fd = end_signal_fd();
        ASSERT_TRUE(fd) << fd.error();
        EXPECT_FALSE(take_end_signal(*fd));
        ::pthread_kill(::pthread_self(), SIGHUP);
        EXPECT_TRUE(take_end_signal(*fd));
        EXPECT_FALSE(take_end_signal(*fd));

        auto out = run_process(
            {.argv = {"sh", "-c",
                      "kill -TERM $$; exec sleep " +
                          test::sleep_seconds(test::scaled(std::chrono::seconds(30)))}});
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->signal, SIGTERM) << "the program started held SIGTERM";
        ::close(*fd);
        release_end_signals();
    }).join();
}

TEST(Processes, TimeLimitKillsTheWholeGroup) {
    using namespace std::chrono_literals;
    TempDir dir;
    auto pid_file = dir.path() / "grandchild";
    auto grandchild = dir.path() / "grandchild.sh";
    kavrel::test::write_executable(grandchild, "#!/bin/sh\n" + test::note_pid_script(pid_file) +
                                                   "exec sleep " +
                                                   test::sleep_seconds(test::scaled(30s)) + "\n");
    auto start = std::chrono::steady_clock::now();
    // The limit fires once the grandchild runs: the leader waits for it first.
    auto out = run_process(
        {.argv = {"sh", "-c",
                  "'" + grandchild.native() + "' & while [ ! -e '" + pid_file.native() +
                      "' ]; do sleep 0.01; done; sleep " + test::sleep_seconds(test::scaled(30s))},
         .timeout = test::scaled(2s)});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(10s));
    const pid_t pid = test::wait_for_noted_pid(pid_file, 0ms);
    ASSERT_GT(pid, 0) << "the grandchild never ran";
    EXPECT_TRUE(test::process_ends(pid, test::scaled(5s))) << "the grandchild must be killed too";
}

TEST(PathLookup, ExecutableRegularFilesOnlyAndPathext) {
    TempDir dir;
    auto a = dir.path() / "a";
    auto b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    kavrel::test::write_file(a / "tool", "not executable");
    kavrel::test::write_file(b / "tool", "#!/bin/sh\n");
    fs::permissions(b / "tool", fs::perms::owner_all);
    fs::create_directories(a / "dir-tool");
    fs::permissions(a / "dir-tool", fs::perms::owner_all);
    std::string path = a.string() + "::" + b.string();
    EXPECT_EQ(find_in_path("tool", path), b / "tool");
    EXPECT_EQ(find_in_path("dir-tool", path), std::nullopt);
    EXPECT_EQ(find_in_path("../b/tool", path), std::nullopt);
    kavrel::test::write_file(a / "npm.cmd", "@echo off\n");
    fs::permissions(a / "npm.cmd", fs::perms::owner_all);
    EXPECT_EQ(find_in_path("npm", path, std::string_view(".COM;.EXE;.cmd")), a / "npm.cmd");
    EXPECT_EQ(find_in_path("npm", path), std::nullopt);
}

} // namespace
} // namespace kavrel::platform
