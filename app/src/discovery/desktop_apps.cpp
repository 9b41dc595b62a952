// Desktop app discovery: install folders, the packaged app's alias and the desktop entries.
#include "discovery/desktop_apps.h"

#include <algorithm>
#include <array>
#include <vector>

#include "discovery/search_path.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::discovery {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> CODEX_USER_FOLDERS = {"Programs/Codex", "Codex",
                                                                "Programs/OpenAI/Codex"};
constexpr std::array<std::string_view, 2> CODEX_SYSTEM_FOLDERS = {"/opt/Codex",
                                                                  "/usr/lib/codex-desktop"};
constexpr std::array<std::string_view, 2> CODEX_DISPLAY_NAMES = {"Codex", "Codex Desktop"};
constexpr std::array<std::string_view, 2> CODEX_EXECUTABLES = {"Codex", "codex-desktop"};
constexpr std::array<std::string_view, 8> CODEX_MARKS = {
    "/programs/codex/",      "/program files/codex/",   "/program files (x86)/codex/",
    "/appdata/local/codex/", "/programs/openai/codex/", "/codex.app/",
    "/opt/codex/",           "/usr/lib/codex-desktop/",
};

constexpr std::array<std::string_view, 4> CLAUDE_USER_FOLDERS = {
    "AnthropicClaude", "Programs/Claude", "Programs/AnthropicClaude", "Claude"};
constexpr std::array<std::string_view, 2> CLAUDE_SYSTEM_FOLDERS = {"/opt/Claude",
                                                                   "/usr/lib/claude-desktop"};
constexpr std::array<std::string_view, 2> CLAUDE_DISPLAY_NAMES = {"Claude", "Claude Desktop"};
constexpr std::array<std::string_view, 2> CLAUDE_EXECUTABLES = {"Claude", "claude-desktop"};
constexpr std::array<std::string_view, 9> CLAUDE_MARKS = {
    "/anthropicclaude/",
    "/claude-3p/",
    "/programs/claude/",
    "/program files/claude/",
    "/program files (x86)/claude/",
    "/appdata/local/claude/",
    "/applications/claude.app/",
    "/opt/claude/",
    "/usr/lib/claude-desktop/",
};

// Desktop entries larger than this are not application launchers; they are not read.
constexpr std::uint64_t DESKTOP_ENTRY_MAX_BYTES = 1 << 20;

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return ascii_iequals(name, n); });
}

platform::FileType followed_type(const platform::DirEntry& entry) {
    if (entry.type != platform::FileType::symlink) {
        return entry.type;
    }
    auto meta = platform::metadata(entry.path, /*follow_links=*/true);
    return meta ? meta->type : platform::FileType::missing;
}

// ---------------------------------------------------------------------------------------------
// Desktop entries.

struct DesktopEntry {
    std::optional<std::string> type, name, try_exec, exec, hidden, terminal;
};

// The keys of the "[Desktop Entry]" group that the search reads.
DesktopEntry parse_desktop_entry(std::string_view text) {
    auto keys = platform::desktop_entry_keys(text);
    DesktopEntry entry;
    for (auto [key, slot] : {std::pair{"Type", &entry.type},
                             {"Name", &entry.name},
                             {"TryExec", &entry.try_exec},
                             {"Exec", &entry.exec},
                             {"Hidden", &entry.hidden},
                             {"Terminal", &entry.terminal}}) {
        if (auto it = keys.find(key); it != keys.end()) {
            *slot = it->second;
        }
    }
    return entry;
}

// The program of an Exec value: its first argument, double quotes and their escapes resolved.
std::string exec_program(std::string_view exec) {
    std::string program;
    std::size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) {
        ++i;
    }
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                ++i;
            }
            program.push_back(exec[i]);
        }
        return program;
    }
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
        program.push_back(exec[i]);
    }
    return program;
}

// An absolute path, or a bare name looked up on PATH; relative paths are never used.
std::optional<fs::path> resolve_program(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    if (program.find('/') == std::string::npos) {
        return find_on_path(program);
    }
    if (program.front() != '/') {
        return std::nullopt;
    }
    return fs::path(program);
}

std::optional<fs::path> app_in_entry(const DesktopEntry& entry, const DesktopAppProfile& app) {
    if (entry.type != "Application" || entry.hidden == "true" || entry.terminal == "true" ||
        !entry.name || !is_one_of(*entry.name, app.display_names)) {
        return std::nullopt;
    }
    std::vector<std::string> programs;
    if (entry.try_exec) {
        programs.push_back(*entry.try_exec);
    }
    if (entry.exec) {
        programs.push_back(exec_program(*entry.exec));
    }
    for (const auto& program : programs) {
        auto path = resolve_program(program);
        if (path && platform::is_executable_file(*path) &&
            is_one_of(path->filename().native(), app.executables)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_in_install_folders(const fs::path& local,
                                                const DesktopAppProfile& app) {
    for (auto folder : app.user_folders) {
        if (auto found = find_file_in_dir(local / folder, app.executables, 2)) {
            return found;
        }
    }
    for (auto folder : app.system_folders) {
        if (auto found = find_file_in_dir(fs::path(folder), app.executables, 2)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

const DesktopAppProfile CODEX_DESKTOP_APP = {CODEX_USER_FOLDERS, CODEX_SYSTEM_FOLDERS,
                                             CODEX_DISPLAY_NAMES, CODEX_EXECUTABLES, CODEX_MARKS};
const DesktopAppProfile CLAUDE_DESKTOP_APP = {CLAUDE_USER_FOLDERS, CLAUDE_SYSTEM_FOLDERS,
                                              CLAUDE_DISPLAY_NAMES, CLAUDE_EXECUTABLES,
                                              CLAUDE_MARKS};

std::optional<fs::path> find_file_in_dir(const fs::path& folder,
                                         std::span<const std::string_view> names,
                                         std::uint8_t depth) {
    auto entries = platform::list_dir(folder);
    if (!entries) {
        return std::nullopt;
    }
    std::vector<fs::path> subfolders;
    for (const auto& entry : *entries) {
        auto type = followed_type(entry);
        if (type == platform::FileType::directory) {
            if (depth > 0) {
                subfolders.push_back(entry.path);
            }
        } else if (is_one_of(entry.path.filename().native(), names) &&
                   platform::is_executable_file(entry.path)) {
            return entry.path;
        }
    }
    for (const auto& sub : subfolders) {
        if (auto found = find_file_in_dir(sub, names, static_cast<std::uint8_t>(depth - 1))) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_app_in_desktop_entries(const DesktopAppProfile& app) {
    for (const auto& folder : platform::application_folders()) {
        auto entries = platform::list_dir(folder);
        if (!entries) {
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : *entries) {
            if (entry.path.extension() == ".desktop" &&
                followed_type(entry) == platform::FileType::regular) {
                files.push_back(entry.path);
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto meta = platform::metadata(file, /*follow_links=*/true);
            if (!meta || meta->size > DESKTOP_ENTRY_MAX_BYTES) {
                continue;
            }
            auto text = platform::read_file(file);
            if (!text) {
                continue;
            }
            if (auto found = app_in_entry(parse_desktop_entry(*text), app)) {
                return found;
            }
        }
    }
    return std::nullopt;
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
        if (is_valid_utf8(name) && name.size() >= 7 &&
            ascii_iequals(std::string_view(name).substr(0, 7), "claude_") &&
            followed_type(entry) == platform::FileType::directory) {
            return entry.path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_codex_desktop() {
    auto local = platform::local_app_data_dir();
    if (!local) {
        return std::nullopt;
    }
    if (auto found = find_in_install_folders(*local, CODEX_DESKTOP_APP)) {
        return found;
    }
    return find_app_in_desktop_entries(CODEX_DESKTOP_APP);
}

std::optional<fs::path> find_claude_desktop() {
    auto local = platform::local_app_data_dir();
    if (!local) {
        return std::nullopt;
    }
    if (auto found = find_in_install_folders(*local, CLAUDE_DESKTOP_APP)) {
        return found;
    }
    if (find_claude_package_dir()) {
        fs::path alias = *local / "Microsoft" / "WindowsApps" / "Claude.exe";
        auto meta = platform::metadata(alias, /*follow_links=*/true);
        if (meta && meta->type == platform::FileType::regular) {
            return alias;
        }
    }
    return find_app_in_desktop_entries(CLAUDE_DESKTOP_APP);
}

Status open_desktop_app(const fs::path& executable, const std::map<std::string, std::string>& env) {
    if (!platform::is_executable_file(executable)) {
        return fail("desktop app could not be opened");
    }
    platform::ProcessOptions options;
    options.argv = {executable.native()};
    options.env_overrides = env;
    options.capture_output = false;
    if (auto started = platform::spawn_detached(options); !started) {
        return fail("could not open desktop app: " + started.error());
    }
    return {};
}

} // namespace kavrel::discovery
