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
    test::TempHome home;
    test::TempDir bin;
    fs::path out = bin.path() / "args";
    test::write_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" +
                                                  out.string() + ".tmp'\n/bin/mv '" + out.string() +
                                                  ".tmp' '" + out.string() + "'\n");
    ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    home.set_env("PATH", bin.path().string());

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
