// Handing a URL to the default browser goes through xdg-open as one argument, never a shell.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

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
    auto deadline = std::chrono::steady_clock::now() + 20s;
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

TEST(HostName, IsReadable) {
    auto name = platform::host_name();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

} // namespace
} // namespace kavrel
