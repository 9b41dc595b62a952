// Finders of the Claude Code command-line tool and of the Claude Desktop app.
#include "installer/claude_finders.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Changes only the bytes A to Z, so non-ASCII bytes, such as those of UTF-8, pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Links are followed, so a link to a regular file counts, and a failed metadata call counts as no
// file.
bool is_file(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    return meta && meta->type == platform::FileType::regular;
}

// Marks of a copy of "claude" that belongs to the desktop app rather than to the command-line
// tool, tested against the path with "\" separators and lower-case ASCII letters.
constexpr std::array<std::string_view, 7> CLAUDE_APP_FRAGMENTS = {
    "\\anthropicclaude\\",
    "\\claude-3p\\",
    "\\programs\\claude\\",
    "\\program files\\claude\\",
    "\\program files (x86)\\claude\\",
    "\\appdata\\local\\claude\\",
    "\\applications\\claude.app\\",
};

// Every "/" becomes "\" so that one set of fragments matches both separators. Each fragment begins
// and ends with "\", so only whole folder names match: "\programs\claude\" matches
// ".../Programs/Claude/claude.exe" but not ".../Programs/claude-code/...".
bool is_desktop_app_copy(const fs::path& path) {
    std::string text = ascii_lower(platform::display_path(path));
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    for (auto fragment : CLAUDE_APP_FRAGMENTS) {
        if (text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    // Also refused is a "claude.exe" below a "windowsapps" folder, where find_claude_desktop looks
    // for the app's alias.
    return text.ends_with("\\claude.exe") && text.find("\\windowsapps\\") != std::string::npos;
}

// A file named `name` (ASCII case ignored) in the folder or in its sub-folders down to `depth`
// levels below it: the files of a folder before its sub-folders, each in listing order.
std::optional<fs::path> find_file_in_dir(const fs::path& folder, std::string_view name, int depth) {
    auto entries = platform::list_dir(folder);
    if (!entries) {
        return std::nullopt;
    }
    std::string wanted = ascii_lower(name);
    std::vector<fs::path> subfolders;
    for (const auto& entry : *entries) {
        auto type = entry.type;
        // A link is judged by its target, and a broken one counts as missing and is skipped.
        if (type == platform::FileType::symlink) {
            auto meta = platform::metadata(entry.path, true);
            type = meta ? meta->type : platform::FileType::missing;
        }
        if (type == platform::FileType::directory) {
            subfolders.push_back(entry.path);
        } else if (type == platform::FileType::regular &&
                   ascii_lower(entry.path.filename().native()) == wanted) {
            return entry.path;
        }
    }
    // At depth 0 only this folder's own files are looked at, and each level down costs one.
    // Example: depth 2 from "AnthropicClaude" reaches "AnthropicClaude/a/b/Claude.exe" but not one
    // level deeper.
    if (depth <= 0) {
        return std::nullopt;
    }
    // Depth first: the first sub-folder's whole tree is searched before the next sub-folder.
    for (const auto& sub : subfolders) {
        if (auto found = find_file_in_dir(sub, name, depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> find_claude_cli() {
    std::vector<fs::path> candidates;
    if (auto home = platform::home_dir()) {
        // Candidate order is fixed: each profile folder's ".exe" before its ".cmd", then the
        // roaming npm ".cmd" before its ".exe". The first regular file wins without the
        // desktop-app test.
        for (const char* folder : {".local/bin", ".claude/local", ".npm-global/bin", ".npm/bin"}) {
            candidates.push_back(*home / folder / "claude.exe");
            candidates.push_back(*home / folder / "claude.cmd");
        }
    }
    if (auto roaming = platform::roaming_app_data_dir()) {
        candidates.push_back(*roaming / "npm" / "claude.cmd");
        candidates.push_back(*roaming / "npm" / "claude.exe");
    }
    for (const auto& candidate : candidates) {
        if (is_file(candidate)) {
            return candidate;
        }
    }
    auto found = platform::find_executable("claude");
    // A desktop-app hit on PATH ends the search, since PATH is not searched further for another
    // "claude".
    if (!found || is_desktop_app_copy(*found)) {
        return std::nullopt;
    }
    return found;
}

std::optional<fs::path> find_claude_package_dir() {
    auto local = platform::local_app_data_dir();
    if (!local) {
        return std::nullopt;
    }
    auto entries = platform::list_dir(*local / "Packages");
    if (!entries) {
        return std::nullopt;
    }
    for (const auto& entry : *entries) {
        std::string name = entry.path.filename().native();
        // A name that to_valid_utf8 would change is skipped, so only names that are valid UTF-8
        // are tested.
        if (platform::to_valid_utf8(name) != name || !ascii_lower(name).starts_with("claude_")) {
            continue;
        }
        auto type = entry.type;
        if (type == platform::FileType::symlink) {
            auto meta = platform::metadata(entry.path, true);
            type = meta ? meta->type : platform::FileType::missing;
        }
        if (type == platform::FileType::directory) {
            return entry.path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_claude_desktop() {
    auto local = platform::local_app_data_dir();
    if (!local) {
        return std::nullopt;
    }
    const std::array<fs::path, 4> install_folders = {
        fs::path("AnthropicClaude"), fs::path("Programs") / "Claude",
        fs::path("Programs") / "AnthropicClaude", fs::path("Claude")};
    for (const auto& folder : install_folders) {
        // The folders are tried in the array's order, each two levels deep, and the first hit
        // wins.
        if (auto found = find_file_in_dir(*local / folder, "Claude.exe", 2)) {
            return found;
        }
    }
    // The alias is returned only when a "claude_" package folder exists, and only if it is a
    // regular file once links are followed.
    if (find_claude_package_dir()) {
        fs::path alias = *local / "Microsoft" / "WindowsApps" / "Claude.exe";
        if (is_file(alias)) {
            return alias;
        }
    }
    // Not searched here: the Windows uninstall registry, which only a Windows build has.
    return std::nullopt;
}

} // namespace kavrel
