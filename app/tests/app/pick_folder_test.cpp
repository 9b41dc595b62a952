// The pick_folder command: dialog title and start folder follow the page's arguments, and the
// dialog's answer is the command's.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "app/command_call.h"
#include "support/temp_home.h"

namespace kavrel {
namespace {

TEST(FolderDialog, TitleAndStartFolderFollowTheArguments) {
    test::TempDir dir;
    test::write_file(dir.path() / "file.txt", "x");
    const std::string folder = dir.path().string();
    struct Case {
        std::optional<std::string> default_path;
        std::optional<std::string> title;
        std::string want_title;
        std::optional<std::string> want_start;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Select project folder", std::nullopt},
        {folder, "Pick", "Pick", folder},
        {folder, "", "", folder},
        {(dir.path() / "file.txt").string(), std::nullopt, "Select project folder", std::nullopt},
        {(dir.path() / "missing").string(), std::nullopt, "Select project folder", std::nullopt},
        {"  \t ", std::nullopt, "Select project folder", std::nullopt},
        {"\xC2\xA0\xE3\x80\x80", std::nullopt, "Select project folder", std::nullopt},
        {"", std::nullopt, "Select project folder", std::nullopt},
    };
    for (const Case& c : cases) {
        FolderDialogRequest request = folder_dialog_request(c.default_path, c.title);
        EXPECT_EQ(request.title, c.want_title);
        EXPECT_EQ(request.start_folder, c.want_start) << c.default_path.value_or("<none>");
    }
}

TEST(FolderDialog, TheShellsDialogAnswersTheCommand) {
    EXPECT_EQ(pick_folder(AppHandle{}, std::nullopt, std::nullopt), std::nullopt);

    std::optional<FolderDialogRequest> seen;
    AppHandle app;
    app.pick_folder = [&](const FolderDialogRequest& request) -> std::optional<std::string> {
        seen = request;
        return "/chosen/folder";
    };
    EXPECT_EQ(pick_folder(app, std::nullopt, "Where?"), "/chosen/folder");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, "Where?");
    EXPECT_EQ(seen->start_folder, std::nullopt);

    app.pick_folder = [](const FolderDialogRequest&) { return std::optional<std::string>(); };
    EXPECT_EQ(pick_folder(app, std::nullopt, std::nullopt), std::nullopt);
}

} // namespace
} // namespace kavrel
