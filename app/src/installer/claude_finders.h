// Finders of the Claude Code command-line tool and of the Claude Desktop app. The agent
// configuration uses them as presence tests (Claude Code's status, Claude Desktop's installation
// check); launching uses the paths. They never fail: nothing found is simply no path.
#pragma once

#include <filesystem>
#include <optional>

namespace kavrel {

// The Claude Code executable: fixed install locations below the profile folder and in the roaming
// "npm" folder, then "claude" on PATH as it stands (the caller widens PATH first when it wants
// the known tool folders searched) unless that hit belongs to the Claude desktop app.
std::optional<std::filesystem::path> find_claude_cli();

// The first folder of the local application-data folder's "Packages" (in listing order) whose
// name starts with "claude_", ASCII case ignored.
std::optional<std::filesystem::path> find_claude_package_dir();

// "Claude.exe" of Claude Desktop: the app's install folders in the local application-data folder
// (two levels deep), then the per-user app alias when the packaged app is present. (The search
// of the Windows uninstall registry belongs to the Windows build.)
std::optional<std::filesystem::path> find_claude_desktop();

} // namespace kavrel
