// Launching: which tools can be started now, starting a command-line agent in a terminal window
// in a project folder, and opening the two desktop apps.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/records.h"
#include "lib/result.h"

namespace kavrel::installer {

// Whether the agent's tool (for "claude-desktop" the app or its package folder) is found now.
bool is_launchable(std::string_view agent_id);

struct AgentTool {
    std::filesystem::path path;
    // The command name it was found under ("minimax" when "mcode" is not there).
    std::string_view name;
};

// The agent's command-line tool: the first of its command names that `find_agent_cli` finds. None
// for an agent without command names or when none is found.
std::optional<AgentTool> find_agent_tool(std::string_view agent_id);

// Every agent id of the agent table and "codex-desktop", each with whether it can be started now;
// written in ascending byte order of the ids.
std::map<std::string, bool> collect_launch_status();

// None for no folder or a blank text; otherwise the folder with every link resolved. Errors:
// "The selected project folder no longer exists." (missing, or not a folder) and "Could not read
// the selected project folder: {}".
Result<std::optional<std::filesystem::path>>
validate_project_folder(const std::optional<std::string>& folder);

struct LaunchSettings {
    // How long a started terminal is watched: one that ends within this time with a failure code
    // did not open its window (the next terminal is tried); one still running has opened it.
    std::chrono::milliseconds terminal_watch{1500};
};

// Starts the agent's tool in a new terminal window in the project folder (else the profile
// folder), the window staying open after the tool ends; Claude Desktop is opened instead. The
// tool (or the desktop app) must pass check_program_for_running, with a name env starts for it
// looked up on the PATH it gets: its refusal is the error, and nothing is started. The terminal
// gets the PATH of `node_tools_path`, so an agent written for Node.js runs on the Node.js it was
// installed with and finds nothing in a folder left off it; the answer's `path_refused` says which
// folders were left off and why. The user's terminal is the first of "x-terminal-emulator",
// "gnome-terminal", "konsole", "xfce4-terminal", "kitty" and "alacritty" found on that PATH; when
// there is none, or it ends with a failure code, xterm is used. The terminal is judged as the tool
// is before it starts (a refusal is the error). Answers once the terminal has started.
Result<ActionResult> launch_agent(const std::string& agent_id,
                                  const std::optional<std::string>& cwd,
                                  const LaunchSettings& settings = {});

// Opens the Codex desktop app, judged and given its PATH as a launched tool is; "Codex desktop app
// is not installed" when it is not found.
Result<ActionResult> launch_codex_desktop();

} // namespace kavrel::installer
