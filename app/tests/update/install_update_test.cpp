// The installer download against the fake service: the checks made before anything is fetched,
// the size limit before and during the transfer, the digest, what is left on disk, runs that
// overlap, and the package handed to the installer of a fake desktop.
#include "update/installer_download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/fake_service.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeService;

const std::string PACKAGE_PATH = "/downloads/kavrelon-desktop_0.3.0_amd64.deb";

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
        settings.read_timeout = 5s;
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

    // Files of an earlier run go; a subfolder stays.
    test::write_file(update_dir() / "old-installer.deb", "old");
    test::write_file(update_dir() / "keep" / "inside", "x");

    auto path = install_update(m_settings);
    ASSERT_TRUE(path) << path.error();
    fs::path expected = update_dir() / "kavrelon-desktop_0.2.6_amd64.deb";
    EXPECT_EQ(*path, expected.string());
    EXPECT_EQ(test::read_file(expected), test::fake_package_bytes());
    EXPECT_EQ(mode_of(expected), 0600u);
    EXPECT_EQ(mode_of(update_dir()), 0700u);
    EXPECT_FALSE(fs::exists(update_dir() / "old-installer.deb"));
    EXPECT_TRUE(fs::exists(update_dir() / "keep" / "inside"));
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

TEST_F(InstallUpdateTest, AnnouncedLengthAtTheLimitIsAccepted) {
    remember(package_url(), test::fake_package_sha256());
    // The head is accepted; the body then stops arriving.
    serve(FakeReply{.body = "abc",
                    .stall_after_head = true,
                    .stall_after_bytes = 3,
                    .content_length = 262'144'000});
    m_settings.read_timeout = 300ms;
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "read installer failed: error decoding response body");
    EXPECT_EQ(test::read_file(installer()), "abc") << "a partial file stays until the next run";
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
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(InstallUpdateTest, ADigestMismatchLeavesNoFile) {
    remember(package_url(), std::string(64, 'a'));
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "installer SHA-256 does not match");
    EXPECT_TRUE(fs::exists(update_dir()));
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(InstallUpdateTest, ANameThatCannotBeFreedStopsTheDownload) {
    remember(package_url(), test::fake_package_sha256());
    test::write_file(installer() / "held", "a folder deletion as a file cannot remove");
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "create installer file failed: File exists");
    EXPECT_TRUE(fs::exists(installer() / "held"));
}

TEST_F(InstallUpdateTest, AnOpenerFailureKeepsTheVerifiedFile) {
    remember(package_url(), test::fake_package_sha256());
    m_open_result = fail("gnome-software exited with code 3");
    auto result = install_update(m_settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "could not open installer: gnome-software exited with code 3; install it with: "
              "sudo apt install " +
                  installer().string());
    EXPECT_EQ(test::read_file(installer()), test::fake_package_bytes());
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

// Two runs for the same file name: the later one starts while the earlier one streams. Each must
// open a complete, verified package, never the other's partial download.
TEST_F(InstallUpdateTest, OverlappingRunsTakeTurns) {
    std::string body(20'000, 'p');
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += 2'000) {
        chunks.push_back(body.substr(at, 2'000));
    }
    const std::string first = "/downloads/a/kavrelon-desktop_0.3.0_amd64.deb";
    const std::string second = "/downloads/b/kavrelon-desktop_0.3.0_amd64.deb";
    for (const auto& route : {first, second}) {
        m_fake.reply("GET", route, FakeReply{.chunks = chunks, .chunk_delay = 100ms});
    }
    std::mutex mutex;
    std::vector<std::string> opened_content;
    m_settings.open_installer = [&](const fs::path& path) -> Status {
        std::lock_guard lock(mutex);
        opened_content.push_back(test::read_file(path));
        return {};
    };

    remember(m_fake.origin() + first, platform::sha256_hex(body));
    Result<std::string> earlier, later;
    std::thread a([&] { earlier = install_update(m_settings); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(installer()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    remember(m_fake.origin() + second, platform::sha256_hex(body));
    std::thread b([&] { later = install_update(m_settings); });
    a.join();
    b.join();
    ASSERT_TRUE(earlier) << earlier.error();
    ASSERT_TRUE(later) << later.error();
    ASSERT_EQ(opened_content.size(), 2u);
    EXPECT_EQ(opened_content[0], body);
    EXPECT_EQ(opened_content[1], body);
}

} // namespace
} // namespace kavrel
