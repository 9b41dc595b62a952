// What npm reads and where it installs, for a global install: its settings files and its prefix,
// asked of npm the way a global install runs it (in the profile folder, in global mode, so that
// no project's .npmrc above whatever folder the program was started in has a say), and judged
// before npm installs anything. A settings file can make npm run any code (a registry of its own,
// a script shell); a prefix someone else can change holds what the agent will run.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel::installer {

// npm's answers to "config get prefix globalconfig userconfig script-shell node-options".
struct NpmSettings {
    // Where a global install goes.
    std::filesystem::path prefix;
    // The global settings file and the user's, each where npm looks for it (whether it is there
    // or not). npm's built-in settings file lies in its own package, judged with it
    // (check_npm_for_running).
    std::filesystem::path global_config;
    std::filesystem::path user_config;
    // The shell npm runs scripts with, and the options it hands the programs it runs as
    // NODE_OPTIONS, from whichever settings file or variable sets them; none when none does.
    std::optional<std::string> script_shell;
    std::optional<std::string> node_options;
};

// The folder npm is asked and run in: the profile folder; none when it cannot be resolved.
std::optional<std::filesystem::path> npm_folder();

// Asks npm for its settings: "config get prefix globalconfig userconfig script-shell node-options
// --global", run in `npm_folder` with `env` on top of the environment store, within `limit`.
// Errors: "could not ask npm which settings it reads: {the runner's text}", "...: npm answered no
// absolute {name}" when an answer for a file or folder is missing or not an absolute path, and
// "...: npm answered no {name}" when another answer is missing.
Result<NpmSettings> ask_npm_settings(const std::filesystem::path& npm,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::milliseconds limit);

// Refuses to run npm with a settings file someone else could have put or changed, or could put
// where npm looks for it (see platform::find_unsafe_file), the global one first: "refusing to run
// {npm} with the settings file {file}: {fault}" (the faults of check_program_for_running: "the
// file {} belongs to another user", "other users can write to the folder {}", ...), or "...:
// cannot check it: {}"; then with a script shell or node options that name a program or a file
// someone else could have put or changed (see platform::find_unsafe_setting, a shell's name looked
// up on `search_path`, the PATH npm gets): "refusing to run {npm} with script-shell naming {shell}:
// {fault}", "refusing to run {npm} with node-options naming {file}: {fault}", or "refusing to run
// {npm}: cannot check it: {setting}: {}".
Status check_npm_settings(const std::filesystem::path& npm, const NpmSettings& settings,
                          std::string_view search_path);

// Refuses a prefix someone else could change, before npm installs `package` into it: the folders
// npm writes in ("{prefix}/bin", the package's folder "{prefix}/lib/node_modules/{package}" and
// "{prefix}/share/man"), each with every folder above it and every link on the way, or when one is
// not there, the nearest folder that is (see platform::find_unsafe_place): "refusing to install
// {name} with npm into {prefix}: other users can write to the folder {}", "...: the folder {}
// belongs to another user", "...: the link {} belongs to another user", or "...: cannot check
// it: {}".
Status check_npm_prefix(std::string_view name, std::string_view package,
                        const std::filesystem::path& prefix);

} // namespace kavrel::installer
