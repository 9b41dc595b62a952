// The pick_folder command: the native folder dialog for the project folder of a launched agent.
// The dialog itself is the window shell's; this decides its title and the folder it opens at: the
// given folder, else the user's home folder (a project lies below it far more often than in the
// list of recent files GTK would show).
#include "app/command_bodies.h"
#include "app/command_call.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

bool is_folder(const std::string& path) {
    auto info = platform::metadata(path, /*follow_links=*/true);
    return info && info->type == platform::FileType::directory;
}

} // namespace

FolderDialogRequest folder_dialog_request(const std::optional<std::string>& default_path,
                                          const std::optional<std::string>& title) {
    FolderDialogRequest request;
    request.title = title.value_or("Select project folder");
    if (default_path && !trim_unicode_space(*default_path).empty() && is_folder(*default_path)) {
        request.start_folder = *default_path;
    } else if (auto home = platform::home_dir();
               home && home->is_absolute() && is_folder(home->native())) {
        request.start_folder = home->native();
    }
    return request;
}

std::optional<std::string> pick_folder(const AppHandle& app,
                                       const std::optional<std::string>& default_path,
                                       const std::optional<std::string>& title) {
    if (!app.pick_folder) {
        return std::nullopt; // no window to show a dialog in
    }
    return app.pick_folder(folder_dialog_request(default_path, title));
}

} // namespace kavrel
