// The pick_folder command: the native folder dialog for the project folder of a launched agent.
// The dialog itself is the window shell's; this decides its title and the folder it opens at.
#include <string_view>

#include "app/command_bodies.h"
#include "app/command_call.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// Whether `text` is empty or only white space, including the Unicode spaces a pasted path may
// carry (no-break, ideographic and the other general-punctuation spaces).
bool is_blank(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        unsigned char c = static_cast<unsigned char>(rest.front());
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with("\xC2\xA0") || rest.starts_with("\xC2\x85")) {
            rest.remove_prefix(2);
        } else if (rest.starts_with("\xE3\x80\x80") || rest.starts_with("\xE1\x9A\x80") ||
                   rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ||
                   rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F") ||
                   (rest.size() >= 3 && rest.starts_with("\xE2\x80") &&
                    static_cast<unsigned char>(rest[2]) >= 0x80 &&
                    static_cast<unsigned char>(rest[2]) <= 0x8A)) {
            rest.remove_prefix(3);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

FolderDialogRequest folder_dialog_request(const std::optional<std::string>& default_path,
                                          const std::optional<std::string>& title) {
    FolderDialogRequest request;
    request.title = title.value_or("Select project folder");
    if (default_path && !is_blank(*default_path)) {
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
