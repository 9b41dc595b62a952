// Agent installation: the command `install_agent` installs or updates one agent. Per agent a
// fixed record says what is offered; the command tries, in this order: Claude Desktop's download
// page; the agent's own update command when it is installed; the vendor's install script; a
// global npm install (after making sure Node.js 20+ and npm are there, and a Node.js that the
// package's `engines.node` accepts). A run counts only when the agent's tool starts afterwards.
// Every program runs through the installer runner as an argument vector.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/node_provision.h"
#include "installer/runner.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel::installer {

// One agent's install record. Empty texts mean "none".
struct AgentInstallSpec {
    std::string_view id;
    std::string_view name;
    // Installed globally as "{package}@latest".
    std::string_view npm_package;
    // Lets the package's own install scripts run ("--ignore-scripts=false --include=optional
    // --allow-scripts={package}").
    bool npm_allow_scripts;
    // The vendor's Linux install script (https), and the interpreter it is written for.
    std::string_view script_url;
    std::string_view script_interpreter;
    // The agent's self-update command: its command name, then the arguments, separated by spaces.
    std::string_view update_command;
    // Installed by the user from the vendor's download page.
    bool opens_download_page;
    // Where the agent's own installer (its script, or its own install or update command) puts its
    // command, below the profile folder; empty when only npm installs it. The search path holds
    // every such folder (discovery::EXTRA_PATH_DIRS), or the tool would not be found there.
    std::string_view tool_dir;
};

// One record per agent of the agent table. Every record opens the download page, or has a script,
// or has an npm package; the one that opens the download page has nothing else.
inline constexpr AgentInstallSpec AGENT_INSTALL_SPECS[] = {
    {"claude-code", "Claude Code", "@anthropic-ai/claude-code", true, "", "", "claude update",
     false, ".claude/local"},
    {"codex", "Codex", "@openai/codex", false, "", "", "codex update", false, ""},
    {"gemini-cli", "Gemini CLI", "@google/gemini-cli", false, "", "", "", false, ""},
    {"grok-build", "Grok Build", "@xai-official/grok", true, "https://x.ai/cli/install.sh", "bash",
     "grok update", false, ".grok/bin"},
    {"opencode", "OpenCode", "opencode-ai", true, "", "", "opencode upgrade", false,
     ".opencode/bin"},
    {"openclaw", "OpenClaw", "openclaw", false, "", "", "openclaw update --yes", false, ""},
    {"hermes", "Hermes", "", false, "https://hermes-agent.nousresearch.com/install.sh", "bash",
     "hermes update", false, ".local/bin"},
    {"pi", "Pi", "@earendil-works/pi-coding-agent", false, "", "", "pi update", false, ""},
    {"minimax-code", "MiniMax Code", "@minimax-ai/code", true,
     "https://filecdn.minimax.chat/public/install.sh", "bash", "", false, ".minimax-code/bin"},
    {"kimi-code", "Kimi Code", "@moonshot-ai/kimi-code", false,
     "https://code.kimi.com/kimi-code/install.sh", "bash", "kimi upgrade --yes", false,
     ".kimi-code/bin"},
    {"oh-my-pi", "Oh My Pi", "", false,
     "https://raw.githubusercontent.com/can1357/oh-my-pi/main/scripts/install.sh", "sh",
     "omp update", false, ".local/bin"},
    {"codebuddy", "CodeBuddy", "@tencent-ai/codebuddy-code", false, "", "", "codebuddy update",
     false, ""},
    {"claude-desktop", "Claude Desktop", "", false, "", "", "", true, ""},
};

inline constexpr const char* CLAUDE_DESKTOP_DOWNLOAD_URL = "https://claude.ai/download";
// How long an installed tool's version command may take to answer.
inline constexpr int TOOL_START_TIMEOUT_SECS = 30;
// How long npm may take to answer a question (its prefix, a setting, a package's metadata).
inline constexpr int NPM_QUERY_TIMEOUT_SECS = 60;
// Vendor install scripts are small; anything larger is refused.
inline constexpr std::uint64_t MAX_INSTALL_SCRIPT_BYTES = 4 * 1024 * 1024;

// The record whose id equals `agent_id` exactly; none for any other text.
const AgentInstallSpec* install_spec_for(std::string_view agent_id);

// Where a global npm install goes when npm's own global prefix will not do.
struct NpmPlacement {
    // "--prefix": the user's own npm folder.
    std::optional<std::filesystem::path> prefix;
    // "--globalconfig": the global settings file npm reads with its own prefix (registry, proxy,
    // certificates), which a changed prefix would otherwise replace with one under it.
    std::optional<std::string> global_config;
};

// npm's arguments for a global install of the record's package: "install", "-g",
// "{package}@latest", the allow-scripts arguments when the record has them, then "--prefix" and
// "--globalconfig" when the placement gives them.
std::vector<std::string> npm_install_args(const AgentInstallSpec& spec,
                                          const NpmPlacement& placement = {});

struct InstallSettings {
    NodeProvisionSettings node;
    // Script addresses that replace the records' ones, by agent id (tests).
    std::map<std::string, std::string> script_urls;
    // Plain http for script addresses (tests against a host on loopback only).
    bool allow_http_scripts = false;
    // Where scripts are downloaded; none: `download_dir`.
    std::optional<std::filesystem::path> download_dir;
    std::chrono::milliseconds npm_timeout = std::chrono::seconds(NPM_INSTALL_TIMEOUT_SECS);
    std::chrono::milliseconds script_timeout = std::chrono::seconds(SCRIPT_INSTALL_TIMEOUT_SECS);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(DOWNLOAD_CONNECT_TIMEOUT_SECS);
    std::chrono::milliseconds read_timeout = std::chrono::seconds(DOWNLOAD_READ_TIMEOUT_SECS);
    std::chrono::milliseconds start_timeout = std::chrono::seconds(TOOL_START_TIMEOUT_SECS);
    std::chrono::milliseconds npm_query_timeout = std::chrono::seconds(NPM_QUERY_TIMEOUT_SECS);
    // Opens an address in the default browser; none: the platform's opener.
    std::function<Status(const std::string&)> open_url;
};

// The command. Answers `ok` true with a message naming the agent; every failure is an error text:
// "unsupported tool: {}", "could not open the Claude Desktop download page: {}", the script's or
// npm's runner text, `ensure_node`'s texts, "{} was installed, but its command is not found"
// when a run succeeded and still nothing is found, "{} was installed, but it does not start: {}"
// (after npm: "{} was installed, but it does not start on Node.js {}: {}", with " (it needs
// Node.js {range})" after the version when the package names one) when its version command fails,
// "{} was installed, but its program {path} is empty: the disk may be full. Free some space, then
// install it again." when the file it runs is empty, and "{} was not installed completely: the disk
// is full (npm: no space left on device). Free some space, then install it again." when npm's
// output reports ENOSPC (npm may still exit with 0), and check_program_for_running's refusal of
// the agent's program when it was found where another account could have put or changed it (it is
// not run), or of the shell a vendor's script would run in. Before npm is asked about the package,
// what it reads and where it installs are asked of it (ask_npm_settings) and judged:
// check_npm_prefix's refusal of the prefix the package would go into, then check_npm_settings's
// of a settings file, of npm's script shell or of its node options; nothing is installed then.
// npm, the agent's update command, its version command and a vendor's script get
// `node_tools_environment` (npm and the agent's commands run in the profile folder: npm as a
// global install runs, no project's settings file of the folder the program was started in read).
// Every program started is judged again as it starts (see platform::ProcessOptions): its refusal
// is the runner's "installer could not start: {}". Two installs of one agent take turns.
Result<ActionResult> install_agent(const std::string& agent_id,
                                   const InstallSettings& settings = {});

} // namespace kavrel::installer
