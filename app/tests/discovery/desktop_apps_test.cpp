// Desktop app discovery: install folders, the packaged app, desktop entries, and opening an app.
#include "discovery/desktop_apps.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::discovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_executable(const fs::path& path, const std::string& body = "exit 0\n") {
    test::write_executable(path, "#!/bin/sh\n" + body);
}

constexpr std::array<std::string_view, 1> CODEX = {"Codex"};

TEST(FindFileInDir, DepthNamesAndOrder) {
    test::TempDir dir;
    const fs::path top = dir.path() / "Programs" / "Codex";
    EXPECT_FALSE(find_file_in_dir(top, CODEX, 2));

    make_executable(top / "a" / "b" / "c" / "Codex");
    EXPECT_FALSE(find_file_in_dir(top, CODEX, 2)) << "three levels down is too deep";
    fs::create_directories(top / "a" / "Codex");
    test::write_file(top / "a" / "b" / "codex", "not executable");
    EXPECT_FALSE(find_file_in_dir(top, CODEX, 2));

    make_executable(top / "app-1.0" / "resources" / "CODEX");
    EXPECT_EQ(find_file_in_dir(top, CODEX, 2), top / "app-1.0" / "resources" / "CODEX");
    EXPECT_FALSE(find_file_in_dir(top, CODEX, 1));
    make_executable(top / "codex");
    EXPECT_EQ(find_file_in_dir(top, CODEX, 2), top / "codex") << "files before subfolders";
    EXPECT_EQ(find_file_in_dir(top, CODEX, 0), top / "codex");
}

TEST(ClaudeDesktop, PackageFolder) {
    test::TempHome home;
    EXPECT_FALSE(find_claude_package_dir());
    const fs::path packages = home.local() / "Packages";
    fs::create_directories(packages / "Microsoft.WindowsTerminal_8wekyb3d8bbwe");
    test::write_file(packages / "Claude_file", "");
    fs::create_directories(packages / "claude");
    EXPECT_FALSE(find_claude_package_dir());
    fs::create_directories(packages / "CLAUDE_pzs8sxrjxfjjc");
    EXPECT_EQ(find_claude_package_dir(), packages / "CLAUDE_pzs8sxrjxfjjc");
}

TEST(ClaudeDesktop, InstallFoldersThenThePackagedAlias) {
    test::TempHome home;
    home.set_env("XDG_DATA_DIRS", (home.home() / "none").native());
    EXPECT_FALSE(find_claude_desktop());

    make_executable(home.local() / "Programs" / "Claude" / "app-1.0" / "claude");
    EXPECT_EQ(find_claude_desktop(), home.local() / "Programs" / "Claude" / "app-1.0" / "claude");
    make_executable(home.local() / "AnthropicClaude" / "claude-desktop");
    EXPECT_EQ(find_claude_desktop(), home.local() / "AnthropicClaude" / "claude-desktop");

    // The alias counts only when the packaged app is present.
    test::TempHome other;
    other.set_env("XDG_DATA_DIRS", (other.home() / "none").native());
    const fs::path alias = other.local() / "Microsoft" / "WindowsApps" / "Claude.exe";
    test::write_file(alias, "");
    EXPECT_FALSE(find_claude_desktop());
    fs::create_directories(other.local() / "Packages" / "Claude_abc");
    EXPECT_EQ(find_claude_desktop(), alias);
}

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

TEST(DesktopEntries, NameAndProgramDecide) {
    test::TempHome home;
    test::TempDir root;
    const fs::path user = home.local() / "applications";
    const fs::path system = root.path() / "share" / "applications";
    home.set_env("XDG_DATA_DIRS", "relative/share:" + (root.path() / "share").native());
    const fs::path app = root.path() / "Codex App" / "codex-desktop";
    make_executable(app);
    const fs::path bin = root.path() / "bin";
    make_executable(bin / "codex-desktop");
    make_executable(bin / "flatpak");
    home.set_env("PATH", bin.native());

    struct Case {
        const char* why;
        std::string text;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"quoted path with a space and field codes",
         entry("codex desktop", "\"" + app.native() + "\" %U"), app},
        {"a bare program is looked up on PATH", entry("Codex", "codex-desktop %u"),
         bin / "codex-desktop"},
        {"TryExec comes first", entry("Codex", "flatpak run x", "TryExec=" + app.native() + "\n"),
         app},
        {"a launcher of another name is not the app",
         entry("Codex", "flatpak run com.openai.Codex"), std::nullopt},
        {"another display name", entry("Codex Nightly", app.native()), std::nullopt},
        {"a hidden entry", entry("Codex", app.native(), "Hidden=true\n"), std::nullopt},
        {"an entry run in a terminal", entry("Codex", app.native(), "Terminal=true\n"),
         std::nullopt},
        {"a relative program", entry("Codex", "bin/codex-desktop"), std::nullopt},
        {"keys of another group",
         "[Desktop Action x]\nName=Codex\nExec=" + app.native() +
             "\n[Desktop Entry]\nType=Application\nName=Other\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(user);
        test::write_file(user / "app.desktop", c.text);
        EXPECT_EQ(find_codex_desktop(), c.found) << c.why;
    }

    // The user's entries before the system's; within a folder in file-name order.
    fs::remove_all(user);
    make_executable(root.path() / "other" / "codex-desktop");
    test::write_file(system / "a.desktop",
                     entry("Codex", (root.path() / "other" / "codex-desktop").native()));
    EXPECT_EQ(find_codex_desktop(), root.path() / "other" / "codex-desktop");
    test::write_file(system / "0.desktop", entry("Codex", "\"" + app.native() + "\""));
    EXPECT_EQ(find_codex_desktop(), app);
    test::write_file(user / "z.desktop", entry("Codex", "codex-desktop"));
    EXPECT_EQ(find_codex_desktop(), bin / "codex-desktop");

    // The install folders come before every entry.
    make_executable(home.local() / "Codex" / "Codex");
    EXPECT_EQ(find_codex_desktop(), home.local() / "Codex" / "Codex");
}

TEST(OpenDesktopApp, StartsTheProgramAndAnswersAtOnce) {
    test::TempDir dir;
    const fs::path marker = dir.path() / "started";
    const fs::path app = dir.path() / "My Apps" / "claude";
    make_executable(app, "echo \"$# $$\" > '" + marker.native() + ".tmp'\nmv '" + marker.native() +
                             ".tmp' '" + marker.native() + "'\nexec sleep " +
                             test::sleep_seconds(test::scaled(30s)) + "\n");
    auto started_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(open_desktop_app(app));
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, test::scaled(10s))
        << "the app is not waited for";
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    int arguments = -1;
    pid_t pid = 0;
    std::istringstream(test::read_file(marker)) >> arguments >> pid;
    EXPECT_EQ(arguments, 0);
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }

    test::write_file(dir.path() / "plain", "");
    for (const fs::path& bad : {dir.path() / "plain", dir.path() / "missing", dir.path()}) {
        auto opened = open_desktop_app(bad);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "desktop app could not be opened");
    }
    test::write_file(dir.path() / "not-a-program", "no interpreter line\n");
    ::chmod((dir.path() / "not-a-program").c_str(), 0755);
    auto refused = open_desktop_app(dir.path() / "not-a-program");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not open desktop app: Exec format error");
}

} // namespace
} // namespace kavrel::discovery
