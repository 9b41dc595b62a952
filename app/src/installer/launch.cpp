// Launch status and launching: terminals, the command they run, and the desktop apps.
#include "installer/launch.h"

#include <array>
#include <vector>

#include "agents/agent_table.h"
#include "backup/safe_files.h"
#include "discovery/cli_finders.h"
#include "discovery/desktop_apps.h"
#include "discovery/search_path.h"
#include "installer/node_probe.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// How one terminal program is told the folder to start in and the command to run.
struct TerminalForm {
    std::string_view program;
    // Given only with a launch folder: "--opt=" takes the folder in the same argument, "--opt"
    // in the next; empty: the folder reaches the terminal as its working folder only.
    std::string_view folder_option;
    // What precedes the command and its arguments; empty: they follow directly.
    std::string_view command_option;
};

// The user's terminal, in the order looked for on PATH; only the first found is tried.
constexpr std::array<TerminalForm, 6> USER_TERMINALS = {{
    {"x-terminal-emulator", "", "-e"},
    {"gnome-terminal", "--working-directory=", "--"},
    {"konsole", "--workdir", "-e"},
    {"xfce4-terminal", "--working-directory=", "-x"},
    {"kitty", "--directory", ""},
    {"alacritty", "--working-directory", "-e"},
}};

// The terminal every X session can show; used when the user's is missing or fails.
constexpr TerminalForm XTERM = {"xterm", "", "-e"};

// Run by the terminal with the launch folder and the tool's path as its two arguments (never
// part of the script): the tool runs in the folder, then the user's shell keeps the window open.
constexpr const char* LAUNCH_SCRIPT =
    "if [ -z \"$1\" ] || cd -- \"$1\"; then \"$2\"; fi; exec \"${SHELL:-/bin/sh}\"";

std::vector<std::string> terminal_argv(const fs::path& terminal, const TerminalForm& form,
                                       const std::string& folder, const std::string& tool) {
    std::vector<std::string> argv{terminal.native()};
    if (!folder.empty() && !form.folder_option.empty()) {
        if (form.folder_option.ends_with('=')) {
            argv.push_back(std::string(form.folder_option) + folder);
        } else {
            argv.push_back(std::string(form.folder_option));
            argv.push_back(folder);
        }
    }
    if (!form.command_option.empty()) {
        argv.push_back(std::string(form.command_option));
    }
    for (std::string arg : {"/bin/sh", "-c", LAUNCH_SCRIPT, "kavrelon"}) {
        argv.push_back(std::move(arg));
    }
    argv.push_back(folder);
    argv.push_back(tool);
    return argv;
}

// Starts the terminal and watches it: answers its exit code when it ended within the watch, 0
// when it still runs.
Result<int> start_terminal(std::vector<std::string> argv, const std::string& folder,
                           const std::map<std::string, std::string>& env,
                           const LaunchSettings& settings) {
    platform::ProcessOptions options;
    options.argv = std::move(argv);
    options.env_overrides = env;
    if (!folder.empty()) {
        options.cwd = fs::path(folder);
    }
    options.capture_output = false;
    auto watched = platform::spawn_detached_watched(options, settings.terminal_watch);
    if (!watched) {
        return fail(watched.error());
    }
    return watched->value_or(0);
}

ActionResult started(std::string message) {
    return ActionResult{.ok = true, .message = std::move(message)};
}

// A desktop app is judged as a command-line tool is, and gets the same PATH (it starts its own
// Node tools: MCP servers through npx).
Result<ActionResult> open_found_app(const std::optional<fs::path>& app, const char* missing,
                                    const char* opened) {
    if (!app) {
        return fail(missing);
    }
    PassedTrees passed;
    const NodeToolsPath path = node_tools_path(probe_node(&passed), &passed);
    KAVREL_TRY(check_program_for_running(*app, path.value));
    if (auto started_app = discovery::open_desktop_app(*app, {{"PATH", path.value}});
        !started_app) {
        return fail(started_app.error());
    }
    ActionResult result = started(opened);
    result.path_refused = path.refused;
    return result;
}

} // namespace

bool is_launchable(std::string_view agent_id) {
    if (agent_id == "claude-desktop") {
        return discovery::find_claude_package_dir() || discovery::find_claude_desktop();
    }
    return find_agent_tool(agent_id).has_value();
}

std::optional<AgentTool> find_agent_tool(std::string_view agent_id) {
    auto names = discovery::cli_names_for_agent(agent_id);
    if (!names) {
        return std::nullopt;
    }
    for (auto name : *names) {
        if (auto path = discovery::find_agent_cli(agent_id, name)) {
            return AgentTool{.path = std::move(*path), .name = name};
        }
    }
    return std::nullopt;
}

std::map<std::string, bool> collect_launch_status() {
    std::map<std::string, bool> status;
    status["codex-desktop"] = discovery::find_codex_desktop().has_value();
    for (const AgentRow& row : agent_table()) {
        status[std::string(row.id)] = is_launchable(row.id);
    }
    return status;
}

Result<std::optional<fs::path>> validate_project_folder(const std::optional<std::string>& folder) {
    if (!folder || trim_unicode_space(*folder).empty()) {
        return std::optional<fs::path>();
    }
    auto meta = platform::metadata(*folder, /*follow_links=*/true);
    if (!meta || meta->type != platform::FileType::directory) {
        return fail("The selected project folder no longer exists.");
    }
    auto canonical = platform::canonical(*folder);
    if (!canonical) {
        return fail("Could not read the selected project folder: " + canonical.error());
    }
    return std::optional<fs::path>(*canonical);
}

Result<ActionResult> launch_agent(const std::string& agent_id,
                                  const std::optional<std::string>& cwd,
                                  const LaunchSettings& settings) {
    discovery::augment_path();
    auto project = validate_project_folder(cwd);
    if (!project) {
        return fail(project.error());
    }
    if (agent_id == "claude-desktop") { // the project folder is not used
        return open_found_app(discovery::find_claude_desktop(),
                              "Claude Desktop is not installed or its executable was not found",
                              "Claude Desktop opened.");
    }

    auto names = discovery::cli_names_for_agent(agent_id);
    if (!names) {
        return fail("unsupported tool: " + agent_id);
    }
    auto tool = find_agent_tool(agent_id);
    if (!tool) {
        std::string all;
        for (auto name : *names) {
            all += (all.empty() ? "" : " or ") + std::string(name);
        }
        return fail(all + " is not installed");
    }

    // The launch folder: the project folder, else the profile folder, else none.
    std::string folder;
    auto home = platform::home_dir();
    if (*project) {
        folder = (*project)->native();
    } else if (home && home->is_absolute()) {
        folder = home->native();
    }
    // The tool itself, and what it finds on its PATH, never anything another account could have
    // put there; the terminal comes from the same PATH and is judged as the tool is.
    PassedTrees passed;
    const NodeToolsPath path = node_tools_path(probe_node(&passed), &passed);
    KAVREL_TRY(check_program_for_running(tool->path, path.value));
    const std::map<std::string, std::string> env = {{"PATH", path.value}};
    ActionResult success = started(std::string(tool->name) + " started in a terminal window.");
    success.path_refused = path.refused;

    for (const auto& form : USER_TERMINALS) {
        auto terminal = platform::find_in_path(form.program, path.value);
        if (!terminal) {
            continue;
        }
        KAVREL_TRY(check_program_for_running(*terminal, path.value));
        auto code = start_terminal(terminal_argv(*terminal, form, folder, tool->path.native()),
                                   folder, env, settings);
        if (!code) {
            return fail("could not open a terminal window: " + code.error());
        }
        if (*code == 0) {
            return success;
        }
        break; // it failed: fall back to xterm
    }
    // xterm by its name when it is not found: the start then says so.
    fs::path xterm(XTERM.program);
    if (auto found = platform::find_in_path(XTERM.program, path.value)) {
        KAVREL_TRY(check_program_for_running(*found, path.value));
        xterm = *found;
    }
    auto code = start_terminal(terminal_argv(xterm, XTERM, folder, tool->path.native()), folder,
                               env, settings);
    if (!code) {
        return fail("could not open a terminal window: " + code.error());
    }
    if (*code != 0) {
        return fail("could not start the tool in a terminal window");
    }
    return success;
}

Result<ActionResult> launch_codex_desktop() {
    return open_found_app(discovery::find_codex_desktop(), "Codex desktop app is not installed",
                          "Codex desktop app opened.");
}

} // namespace kavrel::installer
