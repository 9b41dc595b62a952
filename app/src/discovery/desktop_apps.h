// Discovery of the two desktop apps the program works with, the Codex desktop app and Claude
// Desktop, and starting one of them. The finders look in the apps' usual install folders (per
// user under the local application-data folder, then the system's application folders), for
// Claude Desktop at the packaged app's alias, and last in the installed desktop entries (".desktop"
// files of the XDG application folders). They answer a path or nothing and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel::discovery {

// What identifies one desktop app on this machine.
struct DesktopAppProfile {
    // Install folders relative to the local application-data folder, in the order tried.
    std::span<const std::string_view> user_folders;
    // Absolute install folders of the system-wide builds, tried after the user's.
    std::span<const std::string_view> system_folders;
    // Names a desktop entry's Name must have (the same length, ASCII case ignored).
    std::span<const std::string_view> display_names;
    // File names of the app's executable (ASCII case ignored).
    std::span<const std::string_view> executables;
    // Marks of a path inside the app (lower-case ASCII, "/" separators): a command-line tool
    // found there is the app's own copy.
    std::span<const std::string_view> marks;
};

extern const DesktopAppProfile CODEX_DESKTOP_APP;
extern const DesktopAppProfile CLAUDE_DESKTOP_APP;

// The first file (not a folder, links followed) that the user may execute and whose name equals
// one of `names` ignoring ASCII case, in `folder` or down to `depth` folder levels below it: the
// files of a folder before its subfolders, each in listing order.
std::optional<std::filesystem::path> find_file_in_dir(const std::filesystem::path& folder,
                                                      std::span<const std::string_view> names,
                                                      std::uint8_t depth);

// The app's executable named by an installed desktop entry: the entries of the user's and then
// the system's XDG application folders, each folder's in file-name order; an entry whose Name
// is one of the display names, whose TryExec (else its Exec program) is an executable file
// named like the app's executable.
std::optional<std::filesystem::path> find_app_in_desktop_entries(const DesktopAppProfile& app);

// The first folder of the local application-data folder's "Packages" (in listing order) whose
// name starts with "claude_", ASCII case ignored.
std::optional<std::filesystem::path> find_claude_package_dir();

// The Codex desktop app's executable: its install folders (two levels deep), then the desktop
// entries. Nothing when the local application-data folder cannot be resolved.
std::optional<std::filesystem::path> find_codex_desktop();

// Claude Desktop's executable: its install folders (two levels deep), then the packaged app's
// alias when the package folder exists, then the desktop entries. Nothing when the local
// application-data folder cannot be resolved.
std::optional<std::filesystem::path> find_claude_desktop();

// Starts the app's executable in a session of its own, with `env` on top of the environment
// store, and answers once it has started (the program was executed); the app itself is not waited
// for. Errors: "desktop app could not be opened" when the path is no longer an executable file,
// "could not open desktop app: {}" with the system's text when it cannot be started.
Status open_desktop_app(const std::filesystem::path& executable,
                        const std::map<std::string, std::string>& env = {});

} // namespace kavrel::discovery
