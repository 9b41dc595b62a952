// The installer download against the fake service: the checks made before anything is fetched,
// the size limit before and during the transfer, the digest, what is left on disk after a failure
// (also of a process killed midway, or with its disk full), runs that overlap in one process and
// in two, and the package handed to the installer of a fake desktop.
#include "update/installer_download.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/fake_service.h"
#include "support/ready_child.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeService;

const std::string PACKAGE_PATH = "/downloads/kavrelon-desktop_0.3.0_amd64.deb";

// The names of everything but folders in `dir`.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_directory() && entry.path().filename() != DOWNLOADED_PACKAGES_LIST) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every name in a folder (folders too), sorted; none for a folder that is not there.
std::vector<std::string> entries_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_until(const std::function<bool()>& condition) {
    return test::wait_until(condition, test::scaled(20s));
}

// A body of `size` bytes of `fill`, sent in pieces of 20,000 bytes `delay` apart.
std::vector<std::string> pieces(std::size_t size, char fill) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < size; at += 20'000) {
        chunks.emplace_back(std::min<std::size_t>(20'000, size - at), fill);
    }
    return chunks;
}

// kavrel-update-download in a process of its own: a second copy of the program downloading.
class DownloadProcess {
public:
    explicit DownloadProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        std::vector<std::string> all = {KAVREL_UPDATE_DOWNLOAD_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        m_pid = test::start_program(all, -1, out[1]);
        if (m_pid < 0) {
            ADD_FAILURE() << "cannot start " << all[0];
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~DownloadProcess() {
        kill();
        if (m_out >= 0) {
            ::close(m_out);
        }
    }

    pid_t pid() const { return m_pid; }

    // Its whole output, once it has exited (killed when it takes longer than `limit`).
    std::string finish(std::chrono::milliseconds limit = test::scaled(60s)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string output;
        while (m_out >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                output += "[no end within the limit]";
                break;
            }
            char buffer[4096];
            ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            output.append(buffer, static_cast<std::size_t>(n));
        }
        kill();
        return output;
    }

    // Ends it at once, as the system ends a program whose window was closed mid-download.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// The size of the file a process holds open in `dir` (an unnamed one shows as
// "{dir}/#{inode} (deleted)"); none when it holds none there.
std::optional<std::uint64_t> held_file_size(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with(dir.string() + "/")) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                return static_cast<std::uint64_t>(st.st_size);
            }
        }
    }
    return std::nullopt;
}

class InstallUpdateTest : public ::testing::Test {
protected:
    test::TempHome m_home;
    FakeService m_fake;
    UpdateStatusSlot m_slot;
    std::vector<fs::path> m_opened;
    Status m_open_result;
    UpdateSettings m_settings = [this] {
        UpdateSettings settings;
        settings.origin = m_fake.origin();
        settings.slot = &m_slot;
        settings.allowed_hosts = {"download.kavrelon.example", "127.0.0.1", "localhost"};
        settings.allow_http = true; // the fake service speaks plain http on loopback
        settings.read_timeout = test::scaled(5s);
        settings.open_installer = [this](const fs::path& path) {
            m_opened.push_back(path);
            return m_open_result;
        };
        return settings;
    }();

    fs::path update_dir() const { return m_home.home() / ".cache" / UPDATE_DIR_NAME; }
    fs::path installer() const { return update_dir() / "kavrelon-desktop_0.3.0_amd64.deb"; }
    std::string package_url() const { return m_fake.origin() + PACKAGE_PATH; }

    // What a successful update check would have stored.
    void remember(std::optional<std::string> url, std::optional<std::string> sha256) {
        UpdateStatus status;
        status.current_version = "0.2.6";
        status.latest_version = "0.3.0";
        status.min_supported_version = "0.2.0";
        status.download_url = std::move(url);
        status.sha256 = std::move(sha256);
        m_slot.store(status);
    }

    void serve(FakeReply reply) { m_fake.reply("GET", PACKAGE_PATH, std::move(reply)); }

    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(InstallUpdateTest, DownloadsVerifiesAndOpensTheCheckedPackage) {
    // The check finds no newer version, but names an installer: it is installed all the same.
    UpdateSettings check = m_settings;
    ASSERT_TRUE(update_status(check));
    auto stored = m_slot.copy();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->update_available);
    EXPECT_FALSE(stored->force_update);

    // A package, a subfolder and a file the app did not put there stay.
    test::write_file(update_dir() / "old-installer.deb", "old");
    test::write_file(update_dir() / "keep" / "inside", "x");
    test::write_file(update_dir() / "notes.txt", "not the app's");

    auto path = install_update(m_settings);
    ASSERT_TRUE(path) << path.error();
    fs::path expected = update_dir() / "kavrelon-desktop_0.2.6_amd64.deb";
    EXPECT_EQ(*path, expected.string());
    EXPECT_EQ(test::read_file(expected), test::fake_package_bytes());
    EXPECT_EQ(mode_of(expected), 0600u);
    EXPECT_EQ(mode_of(update_dir()), 0700u);
    EXPECT_TRUE(fs::exists(update_dir() / "old-installer.deb"));
    EXPECT_TRUE(fs::exists(update_dir() / "keep" / "inside"));
    EXPECT_TRUE(fs::exists(update_dir() / "notes.txt"));
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], expected);

    auto downloads = m_fake.requests_to("/downloads/kavrelon-desktop_0.2.6_amd64.deb");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].header("User-Agent"), "Kavrel-Desktop/0.2.6");
    EXPECT_FALSE(downloads[0].header("Authorization"));

    // The status stays: the command can be repeated and downloads again from scratch.
    ASSERT_TRUE(install_update(m_settings));
    EXPECT_EQ(m_fake.requests_to("/downloads/kavrelon-desktop_0.2.6_amd64.deb").size(), 2u);
}

TEST_F(InstallUpdateTest, RefusalsBeforeAnythingIsFetched) {
    auto refused = install_update(m_settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "run an update check before installing");

    const std::string digest = test::fake_package_sha256();
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> sha256;
        std::string error;
    } cases[] = {
        {std::nullopt, digest, "no installer is available for this platform"},
        {package_url(), std::nullopt, "installer SHA-256 is missing or invalid"},
        {package_url(), digest.substr(1), "installer SHA-256 is missing or invalid"},
        {package_url(), digest + "0", "installer SHA-256 is missing or invalid"},
        {package_url(), "g" + digest.substr(1), "installer SHA-256 is missing or invalid"},
        {package_url(), digest.substr(1) + "\n", "installer SHA-256 is missing or invalid"},
        {"", digest, "invalid installer URL: relative URL without a base"},
        {"https://download.kavrelon.example:99999/a.deb", digest,
         "invalid installer URL: invalid port number"},
        {"ftp://127.0.0.1/a.deb", digest, "installer URL must use https"},
        {"https://download.kavrelon.example.evil.example/a.deb", digest,
         "installer URL is not on an allowed Kavrel host"},
        {"https://evil-download.kavrelon.example/a.deb", digest,
         "installer URL is not on an allowed Kavrel host"},
        {"https://download.kavrelon.example/setup.exe", digest,
         "installer setup.exe is not a .deb package"},
        // An AppImage would arrive as a private file that cannot run.
        {"https://download.kavrelon.example/Kavrelon-0.3.0.AppImage", digest,
         "installer Kavrelon-0.3.0.AppImage is not a .deb package"},
        {"", std::nullopt, "installer SHA-256 is missing or invalid"}, // the digest comes first
    };
    for (const auto& c : cases) {
        remember(c.url, c.sha256);
        auto result = install_update(m_settings);
        ASSERT_FALSE(result) << c.url.value_or("null");
        EXPECT_EQ(result.error(), c.error) << c.url.value_or("null");
    }
    EXPECT_TRUE(m_fake.requests().empty());
    EXPECT_FALSE(fs::exists(update_dir()));
    EXPECT_TRUE(m_opened.empty());

    m_settings.allow_http = false;
    remember(package_url(), digest);
    refused = install_update(m_settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "installer URL must use https");
}

TEST_F(InstallUpdateTest, AnAllowedHostInCapitalsWithAPortAndAnUpperCaseDigest) {
    std::string digest = test::fake_package_sha256();
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    remember("http://LOCALHOST:" + std::to_string(m_fake.port()) + PACKAGE_PATH, digest);
    auto path = install_update(m_settings);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, installer().string());
}

TEST_F(InstallUpdateTest, FailedAnswersLeaveTheFolderUntouched) {
    remember(package_url(), test::fake_package_sha256());
    serve(FakeReply{.status = 302, .redirect_to = m_fake.origin() + "/downloads/elsewhere.deb"});
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "installer download returned HTTP 302");
    EXPECT_TRUE(m_fake.requests_to("/downloads/elsewhere.deb").empty());

    serve(FakeReply{.body = "abc", .stall_after_head = true, .content_length = 262'144'001});
    result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "installer is larger than the 250 MB limit");
    EXPECT_FALSE(fs::exists(update_dir()));

    std::string closed_origin;
    {
        FakeService closed;
        closed_origin = closed.origin();
    }
    remember(closed_origin + PACKAGE_PATH, test::fake_package_sha256());
    result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "installer download failed: error sending request for url (" +
                                  closed_origin + PACKAGE_PATH + ")");
    EXPECT_FALSE(fs::exists(update_dir()));
}

// A transfer that breaks off leaves nothing of its own on the disk, under the installer's name or
// any other; the package of an earlier run stays as it was.
TEST_F(InstallUpdateTest, ABrokenTransferLeavesNoFile) {
    remember(package_url(), test::fake_package_sha256());
    m_settings.read_timeout = test::scaled(300ms);
    const std::string body(1'200'002, 'k');
    struct Case {
        const char* name;
        FakeReply reply;
    } cases[] = {
        // The head is accepted; the body then stops arriving.
        {"stalled at the limit's length", FakeReply{.body = "abc",
                                                    .stall_after_head = true,
                                                    .stall_after_bytes = 3,
                                                    .content_length = 262'144'000}},
        {"connection cut",
         FakeReply{.body = body.substr(0, 328'596), .cut = true, .content_length = body.size()}},
        {"streamed body cut",
         FakeReply{.cut = true, .chunks = pieces(328'596, 'k'), .chunk_delay = 1ms}},
    };
    const fs::path earlier = update_dir() / "kavrelon-desktop_0.2.6_amd64.deb";
    test::write_file(earlier, test::fake_package_bytes());
    for (const auto& c : cases) {
        serve(c.reply);
        auto result = install_update(m_settings);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), "read installer failed: error decoding response body") << c.name;
        EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{earlier.filename().string()})
            << c.name;
        EXPECT_EQ(test::read_file(earlier), test::fake_package_bytes()) << c.name;
    }
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(InstallUpdateTest, TheRunningTotalIsLimitedWithoutAnAnnouncedLength) {
    m_settings.max_installer_bytes = 40'000;
    std::string body(40'000, 'k');
    std::vector<std::string> chunks = {body.substr(0, 16'000), body.substr(16'000, 16'000),
                                       body.substr(32'000)};
    remember(package_url(), platform::sha256_hex(body));
    serve(FakeReply{.chunks = chunks});
    auto at_limit = install_update(m_settings);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(fs::file_size(installer()), 40'000u);

    chunks.push_back("!");
    serve(FakeReply{.chunks = chunks});
    auto over = install_update(m_settings);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "installer is larger than the 250 MB limit");
    EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{installer().filename().string()})
        << "only the package handed over before";
    EXPECT_EQ(fs::file_size(installer()), 40'000u);
    EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(InstallUpdateTest, ADigestMismatchLeavesNoFile) {
    remember(package_url(), std::string(64, 'a'));
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "installer SHA-256 does not match");
    EXPECT_TRUE(fs::exists(update_dir()));
    EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{});
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(InstallUpdateTest, ANameThatCannotBeFreedStopsTheDownload) {
    remember(package_url(), test::fake_package_sha256());
    test::write_file(installer() / "held", "a folder deletion as a file cannot remove");
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "create installer file failed: " + installer().string() + ": File exists");
    EXPECT_TRUE(fs::exists(installer() / "held"));
}

// A file where the update folder, or a folder above it, belongs: the failure names the folder and
// the cause as mkdir -p would.
TEST_F(InstallUpdateTest, AFileInTheFoldersWayIsNamed) {
    remember(package_url(), test::fake_package_sha256());
    struct Case {
        const char* name;
        fs::path file;
        std::string cause;
    };
    const Case cases[] = {
        {"a file in the update folder's place", update_dir(), "File exists"},
        {"a file in the cache folder's place", update_dir().parent_path(), "Not a directory"},
    };
    for (const auto& c : cases) {
        fs::remove_all(c.file);
        test::write_file(c.file, "a file, not a folder");
        auto result = install_update(m_settings);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(),
                  "create update dir failed: " + update_dir().string() + ": " + c.cause)
            << c.name;
        fs::remove(c.file);
    }
    EXPECT_TRUE(m_opened.empty());
}

// The package installer did not take the new package: it stays for the command the user is given,
// and so does the one handed over before, which the installer may still be reading.
TEST_F(InstallUpdateTest, AnOpenerFailureKeepsTheVerifiedFile) {
    remember(package_url(), test::fake_package_sha256());
    const fs::path earlier = update_dir() / "kavrelon-desktop_0.2.6_amd64.deb";
    test::write_file(earlier, "handed over before");
    m_open_result = fail("gnome-software exited with code 3");
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "could not open installer: gnome-software exited with code 3; install it with: "
              "sudo apt install " +
                  installer().string());
    EXPECT_EQ(test::read_file(installer()), test::fake_package_bytes());
    EXPECT_EQ(test::read_file(earlier), "handed over before");
}

// The update folder is judged as every folder the program writes in: another account that can
// change it could swap the verified package before the package installer (run as root) reads it.
TEST_F(InstallUpdateTest, AFolderAnotherAccountCanChangeIsNeverDownloadedInto) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: another account's folders need root to make (CI runs as root)";
    }
    constexpr uid_t OTHER = 65534;
    remember(package_url(), test::fake_package_sha256());
    test::TempDir outside; // beside the home folder
    const fs::path shared = outside.path() / "shared-cache";
    const fs::path others = outside.path() / "others-cache";
    const fs::path cache = m_home.home() / ".cache";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path update;   // the update folder it names
        std::string fault; // the refusal's end
    };
    const Case cases[] = {
        {"made beforehand by another account in a shared sticky cache folder",
         [&] {
             fs::create_directories(shared / UPDATE_DIR_NAME);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             fs::permissions(shared / UPDATE_DIR_NAME, fs::perms::all);
             ASSERT_EQ(::chown((shared / UPDATE_DIR_NAME).c_str(), OTHER, OTHER), 0);
             test::write_file(shared / UPDATE_DIR_NAME /
                                  (std::string(PARTIAL_INSTALLER_PREFIX) + "theirs"),
                              "not this program's to remove");
             m_home.set_env("XDG_CACHE_HOME", shared.string());
         },
         shared / UPDATE_DIR_NAME,
         "the folder " + (shared / UPDATE_DIR_NAME).string() + " belongs to another user"},
        {"the cache folder a link into another account's folder",
         [&] {
             fs::create_directories(others);
             ASSERT_EQ(::chown(others.c_str(), OTHER, OTHER), 0);
             fs::create_directory_symlink(others, cache);
         },
         cache / UPDATE_DIR_NAME, "the folder " + others.string() + " belongs to another user"},
        {"the cache folder writable by a shared group",
         [&] {
             fs::create_directories(cache);
             ASSERT_EQ(::chown(cache.c_str(), 0, OTHER), 0);
             fs::permissions(cache, fs::perms::group_write, fs::perm_options::add);
         },
         cache / UPDATE_DIR_NAME, "other users can write to the folder " + cache.string()},
    };
    for (const auto& c : cases) {
        c.arrange();
        const auto before = files_in(c.update);
        const auto around = entries_in(c.update.parent_path());
        remove_abandoned_installer_downloads(m_settings);
        auto result = install_update(m_settings);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), "refusing to write " +
                                      (c.update / "kavrelon-desktop_0.3.0_amd64.deb").string() +
                                      ": " + c.fault)
            << c.name;
        EXPECT_EQ(files_in(c.update), before) << c.name << ": nothing written or removed";
        EXPECT_EQ(entries_in(c.update.parent_path()), around)
            << c.name << ": no update folder made in the refused place";
        EXPECT_TRUE(m_opened.empty()) << c.name;
        m_home.set_env("XDG_CACHE_HOME", std::nullopt);
        fs::remove_all(cache);
        fs::remove_all(shared);
        fs::remove_all(others);
    }
}

// On Debian's GNOME the default handler of a package is the Archive Manager: the package goes to
// GNOME Software instead, and when nothing takes it the user is given the command.
TEST_F(InstallUpdateTest, TheDesktopsPackageInstallerOpensThePackage) {
    test::FakeDesktop desktop(m_home);
    desktop.gnome();
    desktop.program("xdg-open"); // hands the package on to the Archive Manager, and succeeds
    m_settings.open_installer = nullptr;
    remember(package_url(), test::fake_package_sha256());

    auto path = install_update(m_settings);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(desktop.arguments("gnome-software"),
              (std::vector<std::string>{"--local-filename", installer().string()}));
    EXPECT_FALSE(desktop.arguments("xdg-open"));
    EXPECT_FALSE(desktop.arguments("file-roller"));

    // An installer that gives up after a few seconds is a failure, not an open installer.
    desktop.program("gnome-software", "/bin/sleep 3.9\nexit 3");
    desktop.program("xdg-open", "/bin/sleep 3.9\nexit 3");
    std::string manual = "; install it with: sudo apt install " + installer().string();
    auto late = install_update(m_settings);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "could not open installer: gnome-software exited with code 3" + manual);

    // No installer at all: the verified package stays for the command.
    fs::remove(desktop.bin() / "gnome-software");
    desktop.program("xdg-open");
    auto none = install_update(m_settings);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "could not open installer: no package installer found" + manual);
    EXPECT_EQ(test::read_file(installer()), test::fake_package_bytes());
}

// The package handed to the desktop's installer stays while the next update downloads (GNOME
// Software opens the file again when the user presses Install), and goes only once a newer
// package has been verified and handed over; a download that is cut off leaves it as it was. A
// file that is not the app's own stays whatever happens.
TEST_F(InstallUpdateTest, ThePackageWithTheInstallerStaysUntilANewerOneIsHandedOver) {
    const std::string first_path = "/downloads/kavrelon-desktop_0.3.0_amd64.deb";
    const std::string first_body(300'000, 'a');
    m_fake.reply("GET", first_path, FakeReply{.body = first_body});
    remember(m_fake.origin() + first_path, platform::sha256_hex(first_body));
    ASSERT_TRUE(install_update(m_settings));
    const fs::path handed = update_dir() / "kavrelon-desktop_0.3.0_amd64.deb";
    test::write_file(update_dir() / "notes.txt", "not the app's");
    // A package of the user's own, which only the user may remove.
    const fs::path users = update_dir() / "user-tool_1.0_amd64.deb";
    test::write_file(users, "the user's own package");

    const std::string second_path = "/downloads/kavrelon-desktop_0.3.1_amd64.deb";
    const std::string second_body(400'000, 'b');
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut off" : "succeeding");
        m_fake.reply(
            "GET", second_path,
            FakeReply{.cut = cut, .chunks = pieces(second_body.size(), 'b'), .chunk_delay = 10ms});
        remember(m_fake.origin() + second_path, platform::sha256_hex(second_body));
        m_opened.clear();
        Result<std::string> second = fail("not run");
        std::thread run([&] { second = install_update(m_settings); });
        // The installer reads its package again while the next one streams in.
        bool streaming =
            wait_until([&] { return held_file_size(::getpid(), update_dir()).value_or(0) > 0; });
        const std::string late_read = test::read_file(handed);
        run.join();
        EXPECT_TRUE(streaming);
        EXPECT_TRUE(late_read == first_body) << "the installer's package was gone mid-download";
        if (cut) {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), "read installer failed: error decoding response body");
            EXPECT_TRUE(m_opened.empty());
            EXPECT_EQ(files_in(update_dir()),
                      (std::vector<std::string>{handed.filename().string(), "notes.txt",
                                                users.filename().string()}));
            EXPECT_TRUE(test::read_file(handed) == first_body);
        } else {
            ASSERT_TRUE(second) << second.error();
            const fs::path newer = update_dir() / "kavrelon-desktop_0.3.1_amd64.deb";
            EXPECT_EQ(m_opened, std::vector<fs::path>{newer});
            EXPECT_EQ(files_in(update_dir()),
                      (std::vector<std::string>{newer.filename().string(), "notes.txt",
                                                users.filename().string()}));
            EXPECT_TRUE(test::read_file(newer) == second_body);
            EXPECT_EQ(test::read_file(users), "the user's own package");
        }
    }
}

// The list names the packages the app put into the folder, but the user may put something of
// their own under such a name: the package rebuilt in place, another file, a link. That may happen
// before the next update, or while the package installer opens the newer package (which can take
// seconds). Once the newer package is handed over, only the very file the app put there goes; the
// user's stays.
TEST_F(InstallUpdateTest, AListedNameHoldingTheUsersOwnFileKeepsIt) {
    const std::string first_path = "/downloads/kavrelon-desktop_0.3.0_amd64.deb";
    const std::string first_body(300'000, 'a');
    const std::string second_path = "/downloads/kavrelon-desktop_0.3.1_amd64.deb";
    const std::string second_body(400'000, 'b');
    const std::string users = "the user's own build";
    test::TempDir elsewhere;
    const fs::path linked = elsewhere.path() / "mine.deb";
    test::write_file(linked, users);
    struct Case {
        const char* name;
        bool link;
        std::function<void(const fs::path& listed)> replace;
    };
    const Case cases[] = {
        {"rewritten in place", false,
         [&](const fs::path& listed) { test::write_file(listed, users); }},
        {"another file in its place", false,
         [&](const fs::path& listed) {
             fs::remove(listed);
             test::write_file(listed, users);
         }},
        {"a link in its place", true,
         [&](const fs::path& listed) {
             fs::remove(listed);
             fs::create_symlink(linked, listed);
         }},
    };
    int folder = 0;
    for (bool while_opened : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (while_opened ? ", while the newer package is opened" : ", before"));
            const fs::path dir = m_home.home() / ("updates-" + std::to_string(++folder));
            const fs::path listed = dir / "kavrelon-desktop_0.3.0_amd64.deb";
            UpdateSettings settings = m_settings;
            settings.update_dir = dir;
            m_fake.reply("GET", first_path, FakeReply{.body = first_body});
            remember(m_fake.origin() + first_path, platform::sha256_hex(first_body));
            ASSERT_TRUE(install_update(settings));
            if (while_opened) {
                settings.open_installer = [&](const fs::path&) -> Status {
                    c.replace(listed);
                    return {};
                };
            } else {
                c.replace(listed);
            }

            m_fake.reply("GET", second_path, FakeReply{.body = second_body});
            remember(m_fake.origin() + second_path, platform::sha256_hex(second_body));
            auto second = install_update(settings);
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ(files_in(dir),
                      (std::vector<std::string>{"kavrelon-desktop_0.3.0_amd64.deb",
                                                "kavrelon-desktop_0.3.1_amd64.deb"}));
            EXPECT_EQ(fs::is_symlink(listed), c.link);
            EXPECT_EQ(test::read_file(listed), users);
        }
    }
    EXPECT_EQ(test::read_file(linked), users);
}

// Two runs for the same file name with different packages (a release published between two
// checks), in one process or in two copies of the program: each streams while the other does,
// and each must hand on its own whole, verified package, never the other's or a partial one.
class OverlappingRunsTest : public InstallUpdateTest {
protected:
    const std::string m_first = "/downloads/a/kavrelon-desktop_0.3.0_amd64.deb";
    const std::string m_second = "/downloads/b/kavrelon-desktop_0.3.0_amd64.deb";
    const std::string m_first_body = std::string(400'000, 'a');
    const std::string m_second_body = std::string(400'000, 'b');

    OverlappingRunsTest() {
        // Neither answer starts before both requests are in: the two transfers overlap.
        for (const auto& [route, fill] : {std::pair{m_first, 'a'}, std::pair{m_second, 'b'}}) {
            m_fake.route("GET", route, [this, fill](const test::FakeRequest&) {
                bool both = m_fake.wait_for_requests(2, test::scaled(20s));
                EXPECT_TRUE(both);
                return FakeReply{.chunks = pieces(400'000, fill), .chunk_delay = 15ms};
            });
        }
    }

    void expect_one_installer_left() {
        EXPECT_EQ(files_in(update_dir()),
                  std::vector<std::string>{installer().filename().string()});
        std::string left = test::read_file(installer());
        EXPECT_TRUE(left == m_first_body || left == m_second_body);
    }
};

TEST_F(OverlappingRunsTest, InOneProcess) {
    struct Run {
        UpdateStatusSlot slot;
        UpdateSettings settings;
        std::string opened;
        Result<std::string> result;
    } runs[2];
    const std::pair<std::string, std::string> packages[] = {{m_first, m_first_body},
                                                            {m_second, m_second_body}};
    for (int i = 0; i < 2; ++i) {
        UpdateStatus status;
        status.download_url = m_fake.origin() + packages[i].first;
        status.sha256 = platform::sha256_hex(packages[i].second);
        runs[i].slot.store(status);
        runs[i].settings = m_settings;
        runs[i].settings.slot = &runs[i].slot;
        runs[i].settings.open_installer = [&run = runs[i]](const fs::path& path) -> Status {
            run.opened = test::read_file(path);
            return {};
        };
    }
    std::thread first([&] { runs[0].result = install_update(runs[0].settings); });
    std::thread second([&] { runs[1].result = install_update(runs[1].settings); });
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runs[i].result) << runs[i].result.error();
        EXPECT_EQ(*runs[i].result, installer().string());
        EXPECT_TRUE(runs[i].opened == packages[i].second) << "run " << i << " opened another file";
    }
    expect_one_installer_left();
}

TEST_F(OverlappingRunsTest, InTwoCopiesOfTheProgram) {
    auto start = [&](const std::string& route, const std::string& body) {
        return std::make_unique<DownloadProcess>(std::vector<std::string>{
            "--dir", update_dir().string(), "--url", m_fake.origin() + route, "--sha256",
            platform::sha256_hex(body)});
    };
    auto first = start(m_first, m_first_body);
    auto second = start(m_second, m_second_body);
    const std::string answer = "ok " + installer().string() + "\n";
    EXPECT_EQ(first->finish(), "opened " + platform::sha256_hex(m_first_body) + "\n" + answer);
    EXPECT_EQ(second->finish(), "opened " + platform::sha256_hex(m_second_body) + "\n" + answer);
    expect_one_installer_left();
}

// A copy of the program that ends mid-download (its window closed, or killed) leaves nothing
// behind: its file has no name. Where the file system gives it one, the file is left alone while
// its copy lives (another copy's download empties the folder around it), and removed at the next
// start once it is dead.
TEST_F(InstallUpdateTest, ADownloadKilledMidwayLeavesNoFile) {
    const std::string body(1'200'002, 'k');
    serve(FakeReply{.body = body, .stall_after_head = true, .stall_after_bytes = 328'596});
    std::vector<std::string> args = {"--dir",    update_dir().string(),     "--url", package_url(),
                                     "--sha256", platform::sha256_hex(body)};

    DownloadProcess unnamed(args);
    ASSERT_TRUE(wait_until([&] { return held_file_size(unnamed.pid(), update_dir()) == 328'596; }));
    EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{});
    unnamed.kill();
    EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{});

    args.push_back("--named");
    DownloadProcess named(args);
    auto partial = [&]() -> std::optional<fs::path> {
        for (const auto& name : files_in(update_dir())) {
            if (name.starts_with(PARTIAL_INSTALLER_PREFIX)) {
                return update_dir() / name;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] { return partial() && fs::file_size(*partial()) == 328'596; }));
    EXPECT_EQ(mode_of(*partial()), 0600u);
    remove_abandoned_installer_downloads(m_settings);
    ASSERT_TRUE(partial()) << "a live copy's download is not abandoned";
    remember(m_fake.origin() + "/downloads/kavrelon-desktop_0.2.6_amd64.deb",
             test::fake_package_sha256());
    ASSERT_TRUE(install_update(m_settings));
    ASSERT_TRUE(partial()) << "emptying the folder spares a live copy's download";

    named.kill();
    ASSERT_TRUE(partial());
    remove_abandoned_installer_downloads(m_settings);
    EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{"kavrelon-desktop_0.2.6_amd64.deb"})
        << "the verified installer stays for its package installer";
}

// A full disk: the write fails, the run says so, and what it had written is gone at once. The
// other process's file size limit makes its writes fail as a full disk does.
TEST_F(InstallUpdateTest, AFullDiskLeavesNoFile) {
    const std::string body(1'200'002, 'k');
    serve(FakeReply{.body = body});
    for (bool named : {false, true}) {
        std::vector<std::string> args = {"--dir",
                                         update_dir().string(),
                                         "--url",
                                         package_url(),
                                         "--sha256",
                                         platform::sha256_hex(body),
                                         "--file-size-limit",
                                         "100000"};
        if (named) {
            args.push_back("--named");
        }
        DownloadProcess download(args);
        EXPECT_EQ(download.finish(),
                  "error write installer failed: " + installer().string() + ": File too large\n")
            << named;
        EXPECT_EQ(files_in(update_dir()), std::vector<std::string>{}) << named;
    }
}

// The command the user is given to install the package by hand names exactly that file when
// pasted into a terminal: a real bash reads each word back as the path, and a character a page
// draws as a space, or not at all, is written as an escape.
TEST(ManualInstallCommand, NamesThePackageExactlyForACopy) {
    struct Case {
        std::string path;
        std::string word;
    };
    const std::vector<Case> cases = {
        {"/home/ada/.cache/u/k.deb", "/home/ada/.cache/u/k.deb"},
        {"/home/ada/my cache/it's.deb", "'/home/ada/my cache/it'\\''s.deb'"},
        {"/h/$HOME `id`/k.deb", "'/h/$HOME `id`/k.deb'"},
        {"/h/a\tb/k.deb", "$'/h/a\\x09b/k.deb'"},
        {"/h/it's\nnew\\/k.deb", "$'/h/it\\'s\\x0anew\\\\/k.deb'"},
        {"/h/\u202eked.deb", "$'/h/\\xe2\\x80\\xaeked.deb'"},
        {"/h/\xff\xfe/k.deb", "$'/h/\\xff\\xfe/k.deb'"},
        {"/home/文件 ñ/k.deb", "'/home/文件 ñ/k.deb'"},
    };
    test::TempDir dir;
    for (const auto& [path, word] : cases) {
        const std::string command = manual_install_command(path);
        EXPECT_EQ(command, "sudo apt install " + word) << path;
        const fs::path script = dir.path() / "print.sh";
        test::write_file(script, "printf %s " + word + "\n");
        const std::string run = "bash '" + script.string() + "'";
        FILE* out = ::popen(run.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string read;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
            read.append(buffer, n);
        }
        EXPECT_EQ(::pclose(out), 0) << path;
        EXPECT_EQ(read, path) << word;
    }
}

} // namespace
} // namespace kavrel
