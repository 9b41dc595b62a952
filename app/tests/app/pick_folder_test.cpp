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
    test::TempHome home;
    const std::string at_home = home.home().string();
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
        // Without a usable folder the dialog opens in the home folder, not on recent files.
        {std::nullopt, std::nullopt, "Select project folder", at_home},
        {folder, "Pick", "Pick", folder},
        {folder, "", "", folder},
        {(dir.path() / "file.txt").string(), std::nullopt, "Select project folder", at_home},
        {(dir.path() / "missing").string(), std::nullopt, "Select project folder", at_home},
        {"  \t ", std::nullopt, "Select project folder", at_home},
        {"\xC2\xA0\xE3\x80\x80", std::nullopt, "Select project folder", at_home},
        {"", std::nullopt, "Select project folder", at_home},
    };
    for (const Case& c : cases) {
        FolderDialogRequest request = folder_dialog_request(c.default_path, c.title);
        EXPECT_EQ(request.title, c.want_title);
        EXPECT_EQ(request.start_folder, c.want_start) << c.default_path.value_or("<none>");
    }

    // A home folder that is gone leaves the choice to the dialog.
    home.set_env("HOME", (dir.path() / "missing").string());
    EXPECT_EQ(folder_dialog_request(std::nullopt, std::nullopt).start_folder, std::nullopt);
}

TEST(FolderDialog, TheShellsDialogAnswersTheCommand) {
    EXPECT_EQ(pick_folder(AppHandle{}, std::nullopt, std::nullopt), std::nullopt);

    std::optional<FolderDialogRequest> seen;
    AppHandle app;
    app.pick_folder = [&](const FolderDialogRequest& request) -> std::optional<std::string> {
        seen = request;
        return "/chosen/folder";
    };
    test::TempHome home;
    EXPECT_EQ(pick_folder(app, std::nullopt, "Where?"), "/chosen/folder");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, "Where?");
    EXPECT_EQ(seen->start_folder, home.home().string());

    app.pick_folder = [](const FolderDialogRequest&) { return std::optional<std::string>(); };
    EXPECT_EQ(pick_folder(app, std::nullopt, std::nullopt), std::nullopt);
}

} // namespace
} // namespace kavrel
