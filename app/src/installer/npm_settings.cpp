// npm's settings files and prefix, asked through the installer runner and judged on the platform's
// walks.
#include "installer/npm_settings.h"

#include <array>
#include <utility>

#include "installer/runner.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// The settings asked, each with the member of NpmSettings it fills: files and folders, whose
// answers must be absolute paths, then texts ("null" when nothing sets them).
constexpr std::array<std::pair<std::string_view, fs::path NpmSettings::*>, 3> ASKED_PATHS = {{
    {"prefix", &NpmSettings::prefix},
    {"globalconfig", &NpmSettings::global_config},
    {"userconfig", &NpmSettings::user_config},
}};
constexpr std::array<std::pair<std::string_view, std::optional<std::string> NpmSettings::*>, 2>
    ASKED_TEXTS = {{
        {"script-shell", &NpmSettings::script_shell},
        {"node-options", &NpmSettings::node_options},
    }};

// A judgement as a refusal: `refusing` (the program's words) and what is at fault, or why it
// could not be judged.
Status refused_if_unsafe(const std::string& refusing,
                         const Result<std::optional<platform::UnsafePath>>& unsafe) {
    if (!unsafe) {
        return fail(refusing + "cannot check it: " + unsafe.error());
    }
    if (*unsafe) {
        return fail(refusing + platform::unsafe_path_text(**unsafe));
    }
    return {};
}

} // namespace

std::optional<fs::path> npm_folder() {
    auto home = platform::home_dir();
    if (!home || !home->is_absolute()) {
        return std::nullopt;
    }
    return *home;
}

Result<NpmSettings> ask_npm_settings(const fs::path& npm,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::milliseconds limit) {
    const std::string failed = "could not ask npm which settings it reads: ";
    InstallerCommand command;
    command.argv = {npm.native(), "config", "get"};
    for (const auto& [name, member] : ASKED_PATHS) {
        command.argv.emplace_back(name);
    }
    for (const auto& [name, member] : ASKED_TEXTS) {
        command.argv.emplace_back(name);
    }
    command.argv.emplace_back("--global");
    command.env = env;
    command.cwd = npm_folder();
    auto answer = run_installer(command, limit);
    if (!answer) {
        return fail(failed + answer.error());
    }
    // One "name=value" line each, in the order asked.
    std::string_view lines = *answer;
    const auto next_value = [&](std::string_view name) -> std::optional<std::string> {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = trim_unicode_space(lines.substr(0, end));
        lines.remove_prefix(std::min(end + 1, lines.size()));
        if (!line.starts_with(std::string(name) + "=")) {
            return std::nullopt;
        }
        return std::string(line.substr(name.size() + 1));
    };
    NpmSettings settings;
    for (const auto& [name, member] : ASKED_PATHS) {
        const auto value = next_value(name);
        if (!value || !fs::path(*value).is_absolute()) {
            return fail(failed + "npm answered no absolute " + std::string(name));
        }
        settings.*member = *value;
    }
    for (const auto& [name, member] : ASKED_TEXTS) {
        const auto value = next_value(name);
        if (!value) {
            return fail(failed + "npm answered no " + std::string(name));
        }
        if (!value->empty() && *value != "null") {
            settings.*member = *value;
        }
    }
    return settings;
}

Status check_npm_settings(const fs::path& npm, const NpmSettings& settings,
                          std::string_view search_path) {
    for (const fs::path& file : {settings.global_config, settings.user_config}) {
        const std::string refusing = "refusing to run " + platform::display_path(npm) +
                                     " with the settings file " + platform::display_path(file) +
                                     ": ";
        KAVREL_TRY(
            refused_if_unsafe(refusing, platform::find_unsafe_file(file, platform::home_dir())));
    }
    // What the settings name npm to run or to load into the programs it runs.
    for (const auto& [name, member] : ASKED_TEXTS) {
        if (!(settings.*member)) {
            continue;
        }
        // A module named by a relative path or a package name is looked for from the profile
        // folder, where npm runs.
        auto unsafe = platform::find_unsafe_setting(
            name, *(settings.*member),
            {.program = npm, .folder = npm_folder(), .search_path = search_path},
            platform::home_dir());
        if (!unsafe) {
            return fail("refusing to run " + platform::display_path(npm) +
                        ": cannot check it: " + unsafe.error());
        }
        if (*unsafe) {
            return fail(platform::run_refusal_text(npm, **unsafe));
        }
    }
    return {};
}

Status check_npm_prefix(std::string_view name, std::string_view package, const fs::path& prefix) {
    const std::string refusing = "refusing to install " + std::string(name) + " with npm into " +
                                 platform::display_path(prefix) + ": ";
    // Each place judges every folder above it too: the prefix, lib, lib/node_modules, a scope.
    for (const fs::path& place :
         {prefix / "bin", prefix / "lib" / "node_modules" / package, prefix / "share" / "man"}) {
        KAVREL_TRY(
            refused_if_unsafe(refusing, platform::find_unsafe_place(place, platform::home_dir())));
    }
    return {};
}

} // namespace kavrel::installer
