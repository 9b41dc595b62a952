// The pick_folder command: the native folder dialog for the project folder of a launched agent.
// The dialog itself is the window shell's; this decides its title and the folder it opens at.
#include "app/command_bodies.h"
#include "app/command_call.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {

FolderDialogRequest folder_dialog_request(const std::optional<std::string>& default_path,
                                          const std::optional<std::string>& title) {
    FolderDialogRequest request;
    request.title = title.value_or("Select project folder");
    if (default_path && !trim_unicode_space(*default_path).empty()) {
        auto info = platform::metadata(*default_path, /*follow_links=*/true);
        if (info && info->type == platform::FileType::directory) {
            request.start_folder = *default_path;
        }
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
