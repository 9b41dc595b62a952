// The search path: the augmented PATH value as a table, the store's PATH, and lookups on it.
#include "discovery/search_path.h"

#include <tuple>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::discovery {
namespace {

namespace fs = std::filesystem;

struct AugmentCase {
    const char* why;
    std::string current;
    std::vector<std::string> extra;
    std::string expected;
};

TEST(AugmentPath, KeepsTheInheritedOrderDropsDuplicatesAndAppendsTheMissingFolders) {
    const std::vector<AugmentCase> cases = {
        {"unset or empty PATH gives the added folders only, in their order",
         "",
         {"/h/b", "/h/a"},
         "/h/b:/h/a"},
        {"the inherited order is kept: /bin (Debian's node) stays behind /usr/local/bin",
         "/usr/local/bin:/usr/bin:/bin",
         {},
         "/usr/local/bin:/usr/bin:/bin"},
        {"a user's node (nvm) ahead of the system's stays ahead; added folders go at the end",
         "/h/.nvm/versions/node/v22.12.0/bin:/usr/bin:/bin",
         {"/h/.local/bin", "/h/.local/node/bin"},
         "/h/.nvm/versions/node/v22.12.0/bin:/usr/bin:/bin:/h/.local/bin:/h/.local/node/bin"},
        {"a stand-in earlier on PATH stays earlier, whatever the names",
         "/tmp/zz-stand-ins:/usr/bin",
         {},
         "/tmp/zz-stand-ins:/usr/bin"},
        {"the same folder in another letter case stays",
         "/opt/tools:/opt/Tools",
         {},
         "/opt/tools:/opt/Tools"},
        {"trailing, doubled and \".\" make no difference; the first spelling stays",
         "/usr/bin/:/usr//bin:/usr/./bin:/usr/bin",
         {},
         "/usr/bin/"},
        {"a later duplicate goes, the first stays in its place", "/b:/a:/b:/c:/a", {}, "/b:/a:/c"},
        {"a folder already on PATH stays where and as it is",
         "/x:/h/.npm-global//bin/:/y",
         {"/h/.npm-global/bin", "/h/new"},
         "/x:/h/.npm-global//bin/:/y:/h/new"},
        {"empty and relative entries are dropped", ":/b::bin:./x:../y:.:/a:", {}, "/b:/a"},
        {"entries under ~ are kept", "~/bin:/z:~", {}, "~/bin:/z:~"},
        {"other characters are kept as they are",
         "/with space:/with\"quote:/a;b",
         {},
         "/with space:/with\"quote:/a;b"},
    };
    for (const auto& c : cases) {
        std::string once = augmented_path_value(c.current, c.extra);
        EXPECT_EQ(once, c.expected) << c.why;
        EXPECT_EQ(augmented_path_value(once, c.extra), once) << c.why << " (idempotent)";
    }
}

TEST(AugmentPath, OneFolderFirstForAChild) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/usr/bin:/h/.local/node/bin", "/h/.local/node/bin", "/h/.local/node/bin:/usr/bin"},
        {"/usr/bin:/h/.local/node//bin/", "/h/.local/node/bin", "/h/.local/node/bin:/usr/bin"},
        {"/a:/b", "/c", "/c:/a:/b"},
        {"/c:/a", "/c", "/c:/a"},
        {"", "/c", "/c"},
    };
    for (const auto& [current, folder, expected] : cases) {
        EXPECT_EQ(path_value_with_first(current, folder), expected) << current;
    }
}

TEST(AugmentPath, AddsTheProfileFoldersToTheStoresPath) {
    test::TempHome home;
    const std::string h = home.home().native();
    home.set_env("PATH", std::nullopt);
    augment_path();
    const std::string rest = h + "/.grok/bin:" + h + "/.kimi-code/bin:" + h +
                             "/.minimax-code/bin:" + h + "/.opencode/bin:" + h +
                             "/.claude/local:" + h + "/.npm-global/bin:" + h + "/.npm/bin:" + h +
                             "/.local/node/bin:" + h + "/bin";
    EXPECT_EQ(platform::env_get("PATH"), h + "/.local/bin:" + rest);

    home.set_env("PATH", "/zzz/bin:" + h + "/.local/bin/:relative");
    augment_path();
    augment_path();
    EXPECT_EQ(platform::env_get("PATH"), "/zzz/bin:" + h + "/.local/bin/:" + rest);
}

TEST(FindOnPath, OnlyExecutableFilesInAbsoluteOrHomeFolders) {
    test::TempHome home;
    test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    test::write_executable(bin / "tool");
    test::write_file(dir.path() / "plain" / "tool", "not executable");
    fs::create_directories(dir.path() / "folder" / "tool");
    fs::create_symlink(bin / "tool", dir.path() / "linked-tool");
    test::write_executable(home.home() / "tools" / "homed");

    home.set_env("PATH", (dir.path() / "plain").native() + ":" + (dir.path() / "folder").native() +
                             ":" + bin.native());
    EXPECT_EQ(find_on_path("tool"), bin / "tool");
    EXPECT_FALSE(find_on_path("missing"));
    EXPECT_FALSE(find_on_path("bin/tool"));

    home.set_env("PATH", dir.path().native());
    EXPECT_EQ(find_on_path("linked-tool"), dir.path() / "linked-tool");
    home.set_env("PATH", "~/tools");
    EXPECT_EQ(find_on_path("homed"), home.home() / "tools" / "homed");

    // The current folder is never searched, whatever PATH says.
    std::error_code ec;
    const fs::path before = fs::current_path();
    fs::current_path(bin);
    for (std::string path : {"", ":", ".", "bin", "./", "../bin"}) {
        home.set_env("PATH", path);
        EXPECT_FALSE(find_on_path("tool")) << "PATH=" << path;
    }
    fs::current_path(dir.path());
    home.set_env("PATH", "bin");
    EXPECT_FALSE(find_on_path("tool"));
    fs::current_path(before, ec);
}

} // namespace
} // namespace kavrel::discovery
