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

// The settings asked, each with the member of NpmSettings it fills.
constexpr std::array<std::pair<std::string_view, fs::path NpmSettings::*>, 3> ASKED = {{
    {"prefix", &NpmSettings::prefix},
    {"globalconfig", &NpmSettings::global_config},
    {"userconfig", &NpmSettings::user_config},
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
    for (const auto& [name, member] : ASKED) {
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
    NpmSettings settings;
    std::string_view lines = *answer;
    for (const auto& [name, member] : ASKED) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = trim_unicode_space(lines.substr(0, end));
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const fs::path value(std::string(line.substr(std::min(name.size() + 1, line.size()))));
        if (!line.starts_with(std::string(name) + "=") || !value.is_absolute()) {
            return fail(failed + "npm answered no absolute " + std::string(name));
        }
        settings.*member = value;
    }
    return settings;
}

Status check_npm_settings(const fs::path& npm, const NpmSettings& settings) {
    for (const fs::path& file : {settings.global_config, settings.user_config}) {
        const std::string refusing = "refusing to run " + platform::display_path(npm) +
                                     " with the settings file " + platform::display_path(file) +
                                     ": ";
        KAVREL_TRY(
            refused_if_unsafe(refusing, platform::find_unsafe_file(file, platform::home_dir())));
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
