// Handing a URL to the default browser goes through xdg-open as one argument, never a shell; a
// Debian package goes to the desktop's package installer, found in a fake desktop database.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(OpenUrl, RunsXdgOpenWithTheUrlAsOneArgument) {
    // Children started with no folder of their own run where the program runs: a folder of
    // root's here, wherever the tests are run from.
    test::StartedIn started_in("/");
    test::TempHome home;
    test::TempDir bin;
    fs::path out = bin.path() / "args";
    test::write_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" +
                                                  out.string() + ".tmp'\n/bin/mv '" + out.string() +
                                                  ".tmp' '" + out.string() + "'\n");
    ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    home.set_env("PATH", bin.path().string());
    // The user's own modules node is to load, by a package name and a relative path: found from
    // the folder the app runs in, as node would, where nothing of anyone's is.
    home.set_env("NODE_OPTIONS", "--require dotenv/config --import ./setup.mjs");

    std::string url = "https://kavrelon.example/desktop/authorize?a=1&b=$(id)";
    ASSERT_TRUE(platform::open_url(url));
    // The opener runs detached: wait for what it wrote.
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(test::read_file(out), "1|" + url + "|");

    EXPECT_FALSE(platform::open_url("--help"));
    EXPECT_FALSE(platform::open_url(""));
    home.set_env("PATH", (bin.path() / "empty").string());
    auto missing = platform::open_url(url);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "xdg-open: program not found");
}

// Waits for a file a detached program puts in place once written.
bool appears(const fs::path& file) {
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return fs::exists(file);
}

// xdg-open is found only where a child finds its programs: a folder another account could put
// one in (writable by everyone, or by a group she shares, root:staff 2775 as on older Debian) is
// passed over, and one reached through the user's own link to her file is not started at all.
TEST(OpenUrl, XdgOpenIsJudgedAsItReallyRuns) {
    constexpr uid_t OTHER = 65534;
    test::TempHome home;
    test::TempDir dir;
    const fs::path ran = dir.path() / "ran";
    const fs::path mine = dir.path() / "mine";
    test::write_executable(mine / "xdg-open", "#!/bin/sh\necho mine > '" + ran.native() +
                                                  ".tmp' && /bin/mv '" + ran.native() + ".tmp' '" +
                                                  ran.native() + "'\n");
    const auto hers = [&](const fs::path& folder) {
        test::write_executable(folder / "xdg-open",
                               "#!/bin/sh\necho hers > '" + ran.native() + ".hers'\n");
        return folder;
    };
    const fs::path everyone = hers(dir.path() / "everyone");
    fs::permissions(everyone, fs::perms::others_write, fs::perm_options::add);
    std::vector<fs::path> before = {everyone};
    if (::geteuid() == 0) {
        const fs::path staff = hers(dir.path() / "staff");
        ASSERT_EQ(::chown(staff.c_str(), 0, OTHER), 0);
        ASSERT_EQ(::chmod(staff.c_str(), 02775), 0);
        before.push_back(staff);
    }
    for (const auto& folder : before) {
        fs::remove(ran);
        home.set_env("PATH", folder.native() + ":" + mine.native());
        ASSERT_TRUE(platform::open_url("https://claude.ai/download")) << folder;
        ASSERT_TRUE(appears(ran)) << folder;
        EXPECT_EQ(test::read_file(ran), "mine\n") << folder;
    }
    if (::geteuid() == 0) {
        const fs::path theirs = hers(dir.path() / "opt");
        ASSERT_EQ(::chown((theirs / "xdg-open").c_str(), OTHER, OTHER), 0);
        fs::remove(mine / "xdg-open");
        fs::create_symlink(theirs / "xdg-open", mine / "xdg-open");
        home.set_env("PATH", mine.native());
        auto refused = platform::open_url("https://claude.ai/download");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "refusing to run " + (mine / "xdg-open").native() +
                                       ": the file " + (theirs / "xdg-open").native() +
                                       " belongs to another user");
        refused = platform::open_path(dir.path() / "notes.txt");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("refusing to run ")) << refused.error();
    }
    std::this_thread::sleep_for(test::scaled(100ms)); // what her program would write, in time
    EXPECT_FALSE(fs::exists(ran.native() + ".hers")) << "her xdg-open ran";
}

// The real xdg-open of xdg-utils, run as a child is: judged, with the PATH every child gets, and
// the browser BROWSER names (the user's own) started.
TEST(OpenUrl, TheRealXdgOpenRunsTheUsersBrowser) {
    if (!fs::exists("/usr/bin/xdg-open")) {
        GTEST_SKIP() << "skipped: no /usr/bin/xdg-open (xdg-utils)";
    }
    test::TempHome home;
    test::TempDir dir;
    const fs::path got = dir.path() / "got";
    test::write_executable(dir.path() / "bin" / "browser", "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                                               got.native() + ".tmp' && /bin/mv '" +
                                                               got.native() + ".tmp' '" +
                                                               got.native() + "'\n");
    home.set_env("PATH", (dir.path() / "bin").native() + ":/usr/bin:/bin");
    home.set_env("BROWSER", "browser");
    for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                              "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        home.set_env(unset, std::nullopt);
    }
    ASSERT_TRUE(platform::open_url("https://claude.ai/download"));
    ASSERT_TRUE(appears(got));
    EXPECT_EQ(test::read_file(got), "https://claude.ai/download");
}

TEST(OpenPath, ReportsAnOpenerThatFailsAtOnce) {
    test::TempHome home;
    test::TempDir bin;
    fs::path out = bin.path() / "args";
    fs::path opener = bin.path() / "xdg-open";
    home.set_env("PATH", bin.path().string());
    fs::path file = home.home() / "kavrelon desktop_0.3.0.deb";
    test::write_file(file, "package");

    // xdg-open's own code for "no application can open this file".
    test::write_file(opener,
                     "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out.string() + "'\nexit 3\n");
    ::chmod(opener.c_str(), 0755);
    auto refused = platform::open_path(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "xdg-open exited with code 3");
    EXPECT_EQ(test::read_file(out), "1|" + file.string() + "|");

    // An opener that hands the file on and ends, or one that keeps running (the handler itself,
    // on a desktop xdg-open does not know), both count as opened.
    test::write_file(opener, "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(platform::open_path(file));
    test::write_file(opener, "#!/bin/sh\nexec /bin/sleep 6\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::open_path(file));
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::scaled(20s));

    EXPECT_FALSE(platform::open_path("relative.deb"));
    home.set_env("PATH", (bin.path() / "empty").string());
    auto missing = platform::open_path(file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "xdg-open: program not found");
}

// xdg-open tries one method after another before it gives up; its own exit decides, not a
// moment soon after the start.
TEST(OpenPath, WaitsForTheOpenersOwnAnswer) {
    test::TempHome home;
    test::FakeDesktop desktop(home);
    fs::path file = home.home() / "notes.txt";
    test::write_file(file, "x");

    desktop.program("xdg-open", "/bin/sleep 3.9\nexit 3");
    auto refused = platform::open_path(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "xdg-open exited with code 3");
}

// A render node is what a GPU offers programs; a card node alone (a display without rendering)
// or no DRM folder at all leaves OpenGL to the software rasterizer.
TEST(GpuRenderNode, IsFoundOnlyByItsRenderNode) {
    test::TempDir dri;
    EXPECT_FALSE(platform::has_gpu_render_node(dri.path() / "missing"));
    EXPECT_FALSE(platform::has_gpu_render_node(dri.path()));
    test::write_file(dri.path() / "card0", "");
    EXPECT_FALSE(platform::has_gpu_render_node(dri.path()));
    test::write_file(dri.path() / "renderD128", "");
    EXPECT_TRUE(platform::has_gpu_render_node(dri.path()));
}

TEST(HostName, IsReadable) {
    auto name = platform::host_name();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

} // namespace
} // namespace kavrel
