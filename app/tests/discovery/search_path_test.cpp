// The search path: the augmented PATH value as a table, the store's PATH, and lookups on it.
#include "discovery/search_path.h"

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

TEST(AugmentPath, SortsDropsDuplicatesAndUnsearchableEntries) {
    const std::vector<AugmentCase> cases = {
        {"unset or empty PATH gives the added folders only", "", {"/h/b", "/h/a"}, "/h/a:/h/b"},
        {"the inherited order is lost; the root sorts before names",
         "/usr/local/bin:/usr/bin:/bin",
         {},
         "/bin:/usr/bin:/usr/local/bin"},
        {"names compare as bytes: upper case before lower case",
         "/opt/python:/opt/Windows:/opt/a",
         {},
         "/opt/Windows:/opt/a:/opt/python"},
        {"a parent sorts before its subfolders", "/a/b:/a", {}, "/a:/a/b"},
        {"the same folder in another letter case stays",
         "/opt/Tools:/opt/tools",
         {},
         "/opt/Tools:/opt/tools"},
        {"trailing, doubled and \".\" make no difference; the first spelling stays",
         "/usr/bin/:/usr//bin:/usr/./bin:/usr/bin",
         {},
         "/usr/bin/"},
        {"an added folder keeps its own spelling",
         "/h/.npm-global//bin/:/x",
         {"/h/.npm-global/bin"},
         "/h/.npm-global/bin:/x"},
        {"empty and relative entries are dropped", ":/b::bin:./x:../y:.:/a:", {}, "/a:/b"},
        {"entries under ~ are kept, after absolute ones", "~/bin:/z:~", {}, "/z:~:~/bin"},
        {"other characters are kept as they are",
         "/with space:/with\"quote:/a;b",
         {},
         "/a;b:/with space:/with\"quote"},
    };
    for (const auto& c : cases) {
        std::string once = augmented_path_value(c.current, c.extra);
        EXPECT_EQ(once, c.expected) << c.why;
        EXPECT_EQ(augmented_path_value(once, c.extra), once) << c.why << " (idempotent)";
    }
}

TEST(AugmentPath, AddsTheProfileFoldersToTheStoresPath) {
    test::TempHome home;
    const std::string h = home.home().native();
    home.set_env("PATH", std::nullopt);
    augment_path();
    const std::string expected =
        h + "/.claude/local:" + h + "/.grok/bin:" + h + "/.kimi-code/bin:" + h +
        "/.local/bin:" + h + "/.local/node/bin:" + h + "/.minimax-code/bin:" + h +
        "/.npm/bin:" + h + "/.npm-global/bin:" + h + "/.opencode/bin:" + h + "/bin";
    EXPECT_EQ(platform::env_get("PATH"), expected);

    home.set_env("PATH", "/zzz/bin:" + h + "/.local/bin/:relative");
    augment_path();
    augment_path();
    EXPECT_EQ(platform::env_get("PATH"), expected + ":/zzz/bin");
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
