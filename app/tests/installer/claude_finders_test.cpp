// The Claude finders: install locations, the desktop app's own copies and the packaged app.
#include "installer/claude_finders.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kavrel::test {
namespace {

void make_executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(ClaudeFinders, CliPrefersFixedLocationsAndRefusesTheDesktopAppsCopy) {
    TempHome home;
    TempDir bin;
    home.set_env("PATH", bin.path().string());
    EXPECT_FALSE(find_claude_cli());

    // A hit on PATH inside a desktop-app folder ends the search without a result.
    for (const char* folder : {"AnthropicClaude", "Claude-3P", "Programs/Claude"}) {
        fs::path copy = bin.path() / folder / "claude";
        make_executable(copy);
        home.set_env("PATH", copy.parent_path().string() + ":" + bin.path().string());
        EXPECT_FALSE(find_claude_cli()) << folder;
    }

    make_executable(bin.path() / "claude");
    home.set_env("PATH", bin.path().string());
    EXPECT_EQ(find_claude_cli(), bin.path() / "claude");

    // Fixed locations come first, in their order; a folder of that name does not count.
    fs::create_directories(home.home() / ".local" / "bin" / "claude.exe");
    write_file(home.roaming() / "npm" / "claude.cmd", "");
    EXPECT_EQ(find_claude_cli(), home.roaming() / "npm" / "claude.cmd");
    write_file(home.home() / ".npm" / "bin" / "claude.cmd", "");
    EXPECT_EQ(find_claude_cli(), home.home() / ".npm" / "bin" / "claude.cmd");
    write_file(home.home() / ".claude" / "local" / "claude.cmd", "");
    EXPECT_EQ(find_claude_cli(), home.home() / ".claude" / "local" / "claude.cmd");
    write_file(home.home() / ".claude" / "local" / "claude.exe", "");
    EXPECT_EQ(find_claude_cli(), home.home() / ".claude" / "local" / "claude.exe");
}

TEST(ClaudeFinders, PackageFolder) {
    TempHome home;
    EXPECT_FALSE(find_claude_package_dir());
    fs::path packages = home.local() / "Packages";
    fs::create_directories(packages / "Microsoft.WindowsTerminal_8wekyb3d8bbwe");
    write_file(packages / "Claude_file", "");
    fs::create_directories(packages / "claude");
    EXPECT_FALSE(find_claude_package_dir());
    fs::create_directories(packages / "CLAUDE_pzs8sxrjxfjjc");
    EXPECT_EQ(find_claude_package_dir(), packages / "CLAUDE_pzs8sxrjxfjjc");
}

TEST(ClaudeFinders, DesktopAppInItsInstallFoldersOrAsThePackagedAlias) {
    TempHome home;
    EXPECT_FALSE(find_claude_desktop());

    // Three levels below the install folder is too deep; the name's letter case does not matter.
    write_file(home.local() / "AnthropicClaude" / "a" / "b" / "c" / "Claude.exe", "");
    EXPECT_FALSE(find_claude_desktop());
    write_file(home.local() / "Programs" / "Claude" / "app-1.0" / "resources" / "claude.EXE", "");
    EXPECT_EQ(find_claude_desktop(),
              home.local() / "Programs" / "Claude" / "app-1.0" / "resources" / "claude.EXE");
    // A file directly in a folder wins over its sub-folders; earlier install folders win.
    write_file(home.local() / "AnthropicClaude" / "Claude.exe", "");
    EXPECT_EQ(find_claude_desktop(), home.local() / "AnthropicClaude" / "Claude.exe");

    // The app alias counts only when the packaged app is present.
    TempHome other;
    fs::path alias = other.local() / "Microsoft" / "WindowsApps" / "Claude.exe";
    write_file(alias, "");
    EXPECT_FALSE(find_claude_desktop());
    fs::create_directories(other.local() / "Packages" / "Claude_abc");
    EXPECT_EQ(find_claude_desktop(), alias);
}

} // namespace
} // namespace kavrel::test
