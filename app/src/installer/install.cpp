// The command `install_agent` on the install records, the runner, Node.js provisioning and the
// program's search path.
#include "installer/install.h"

#include <array>
#include <iterator>
#include <mutex>

#include "agents/agent_table.h"
#include "backup/safe_files.h"
#include "discovery/cli_finders.h"
#include "discovery/search_path.h"
#include "installer/detect.h"
#include "installer/download.h"
#include "installer/launch.h"
#include "installer/node_range.h"
#include "installer/npm_settings.h"
#include "lib/app_info.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

static_assert(std::size(AGENT_INSTALL_SPECS) == AGENT_COUNT);
constexpr int MAX_REDIRECTS = 10;
// The folder under the profile folder that takes global npm installs when npm's own prefix is
// not the user's to write (one of the folders added to PATH).
constexpr const char* USER_NPM_PREFIX = ".npm-global";
// npm that runs out of disk space may only warn ("npm warn tar TAR_ENTRY_ERROR ENOSPC: no space
// left on device") and still exit with 0, leaving empty or missing files behind.
constexpr const char* DISK_FULL =
    " was not installed completely: the disk is full (npm: no space left on device). Free some "
    "space, then install it again.";

// Two installs of one agent take turns; different agents install side by side.
std::mutex& agent_lock(const AgentInstallSpec& spec) {
    static std::array<std::mutex, AGENT_COUNT> locks;
    return locks[static_cast<std::size_t>(&spec - AGENT_INSTALL_SPECS)];
}

// One run of the command: the agent's record, the settings, and npm's trees that have passed in
// it (each walked once for the run, not again for every probe and every program npm runs).
struct InstallRun {
    const AgentInstallSpec& spec;
    const InstallSettings& settings;
    PassedTrees passed;
};

std::string with_name(const AgentInstallSpec& spec, std::string_view text) {
    return std::string(spec.name) + std::string(text);
}

// The file a command runs, when it is empty: what an install that ran out of disk space leaves.
std::optional<fs::path> empty_program(const fs::path& command) {
    auto file = platform::canonical(command);
    if (!file) {
        return std::nullopt;
    }
    auto meta = platform::metadata(*file, /*follow_links=*/true);
    if (meta && meta->type == platform::FileType::regular && meta->size == 0) {
        return *file;
    }
    return std::nullopt;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        auto space = text.find(' ');
        if (space != 0) {
            found.push_back(text.substr(0, space));
        }
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    }
    return found;
}

bool detected_as_installed(std::string_view agent_id) {
    for (const AgentStatus& status : detect_all_agents()) {
        if (status.id == agent_id) {
            return status.installed;
        }
    }
    return false;
}

// The agent's own update command, run as its found executable with the record's arguments.
Status run_update(InstallRun& run) {
    const AgentInstallSpec& spec = run.spec;
    auto parts = words(spec.update_command);
    auto program = discovery::find_agent_cli(spec.id, parts.front());
    if (!program) {
        return fail("not found");
    }
    const NodeToolsPath path = node_tools_path(probe_node(&run.passed), &run.passed);
    KAVREL_TRY(check_program_for_running(*program, path.value));
    InstallerCommand command;
    command.argv.push_back(program->string());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        command.argv.emplace_back(parts[i]);
    }
    command.env = path_environment(path);
    command.cwd = npm_folder();
    auto ran = run_installer(command, run.settings.script_timeout);
    if (!ran) {
        return fail(ran.error());
    }
    return {};
}

Result<fs::path> scripts_dir(const InstallSettings& settings) {
    if (settings.download_dir) {
        return *settings.download_dir;
    }
    return download_dir();
}

// The vendor's script, downloaded into a private file and run with its interpreter; the file is
// removed afterwards. It gets the PATH of a child that runs Node tools: the tools it starts by name
// (uname, curl, npm) are found only in folders nobody else could have put programs in.
Status run_vendor_script(InstallRun& run) {
    const AgentInstallSpec& spec = run.spec;
    const InstallSettings& settings = run.settings;
    std::string address(spec.script_url);
    if (auto replaced = settings.script_urls.find(std::string(spec.id));
        replaced != settings.script_urls.end()) {
        address = replaced->second;
    }
    auto url = parse_url(address);
    if (!url) {
        return fail("invalid install script URL: " + url.error());
    }
    if (!url->url.starts_with("https://") &&
        !(settings.allow_http_scripts && url->url.starts_with("http://"))) {
        return fail("install script URL must use https");
    }
    // The shell that runs the script is judged as it really runs, before anything is downloaded
    // (one not found: the runner says so).
    const NodeToolsPath path = node_tools_path(probe_node(&run.passed), &run.passed);
    std::string interpreter(spec.script_interpreter);
    if (auto found = platform::find_in_path(interpreter, path.value)) {
        KAVREL_TRY(check_program_for_running(*found, path.value));
        interpreter = found->native();
    }
    auto dir = scripts_dir(settings);
    if (!dir) {
        return fail("create download folder failed: " + dir.error());
    }
    HttpRequest request;
    request.url = url->url;
    request.user_agent = USER_AGENT;
    request.connect_timeout = settings.connect_timeout;
    request.idle_timeout = settings.read_timeout;
    request.max_redirects = MAX_REDIRECTS;
    auto script = download_to_private_file(request, *dir / (std::string(spec.id) + "-install.sh"),
                                           MAX_INSTALL_SCRIPT_BYTES);
    if (!script) {
        return fail(download_failure_text(script.error(), "install script"));
    }
    InstallerCommand command;
    command.argv = {interpreter, script->path.string()};
    command.env = path_environment(path);
    command.cwd = platform::home_dir();
    auto ran = run_installer(command, settings.script_timeout);
    (void)platform::remove_file(script->path);
    if (!ran) {
        return fail(ran.error());
    }
    return {};
}

// Whether npm may write under the folder: the nearest part of the path that exists is a folder
// the user can write in.
bool writable_for_npm(fs::path path) {
    while (true) {
        auto meta = platform::metadata(path, /*follow_links=*/true);
        if (meta && meta->type != platform::FileType::missing) {
            return platform::is_writable_dir(path);
        }
        if (!path.has_relative_path()) {
            return false;
        }
        path = path.parent_path();
    }
}

// npm's answer to a question: its trimmed standard output when it exits with 0. Asked as a global
// install runs, in the profile folder (a project's settings file of the folder the program was
// started in has no say).
std::optional<std::string> npm_answer(const NodeProbe& node, const std::vector<std::string>& args,
                                      InstallRun& run) {
    platform::ProcessOptions options;
    options.argv = {node.npm_path->string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_overrides = node_tools_environment(node, &run.passed);
    options.cwd = npm_folder();
    options.timeout = run.settings.npm_query_timeout;
    auto ran = platform::run_process(options);
    if (!ran || ran->timed_out || ran->signal || ran->exit_code != 0) {
        return std::nullopt;
    }
    return std::string(trim_unicode_space(to_valid_utf8(ran->stdout_data)));
}

// The `engines.node` range of the version "@latest" names, from npm's own metadata (the registry
// and settings npm uses for the install itself). None when the package names none, or npm cannot
// tell: the install then goes ahead, and the start check afterwards still holds.
std::optional<std::string> engines_range(const NodeProbe& node, InstallRun& run) {
    auto answer = npm_answer(node,
                             {"view", std::string(run.spec.npm_package) + "@latest", "engines.node",
                              "--json", "--global"},
                             run);
    if (!answer || answer->empty()) {
        return std::nullopt;
    }
    auto json = parse_json(*answer);
    if (!json || !json->is_string() || json->get<std::string>().empty()) {
        return std::nullopt;
    }
    return json->get<std::string>();
}

// The user's own npm folder, when npm's global prefix is not the user's to write (a system Node.js
// under /usr), or is the program's own Node.js folder (which a newer release replaces whole, with
// whatever was installed into it); with it, the global settings file npm reads with its own
// prefix.
NpmPlacement npm_placement(const NpmSettings& npm) {
    NpmPlacement placement;
    auto own = node_install_dir();
    bool in_own_node = own && discovery::compare_paths(npm.prefix.native(), own->native()) == 0;
    if (!in_own_node && writable_for_npm(npm.prefix / "lib" / "node_modules") &&
        writable_for_npm(npm.prefix / "bin")) {
        return placement;
    }
    auto home = platform::home_dir();
    if (!home) {
        return placement;
    }
    placement.prefix = *home / USER_NPM_PREFIX;
    placement.global_config = npm.global_config.string();
    return placement;
}

// Where the npm of `node` installs the package and the settings it reads, asked of npm and judged
// before npm is asked anything else: the prefix first (the folders npm writes in), then the
// settings files (the global one may lie in that prefix).
Result<NpmPlacement> judged_npm_placement(const NodeProbe& node, InstallRun& run) {
    const NodeToolsPath path = node_tools_path(node, &run.passed);
    auto settings =
        ask_npm_settings(*node.npm_path, path_environment(path), run.settings.npm_query_timeout);
    if (!settings) {
        return fail(settings.error());
    }
    NpmPlacement placement = npm_placement(*settings);
    KAVREL_TRY(check_npm_prefix(run.spec.name, run.spec.npm_package,
                                placement.prefix.value_or(settings->prefix)));
    KAVREL_TRY(check_npm_settings(*node.npm_path, *settings, path.value));
    return placement;
}

// A global install with a Node.js that the package accepts; answers the package's `engines.node`
// range, if it names one. What npm reads is judged before npm is asked about the package, and where
// it installs before it installs.
Result<std::optional<std::string>> npm_install(InstallRun& run) {
    const AgentInstallSpec& spec = run.spec;
    const InstallSettings& settings = run.settings;
    auto node = ensure_node(settings.node, std::nullopt, &run.passed);
    if (!node) {
        return fail(node.error());
    }
    auto placement = judged_npm_placement(*node, run);
    if (!placement) {
        return fail(placement.error());
    }
    auto range = engines_range(*node, run);
    if (range && node_version_satisfies(*range, *node->node_version) == false) {
        node = ensure_node(settings.node, NodeNeed{std::string(spec.name), *range}, &run.passed);
        if (!node) {
            return fail(node.error());
        }
        // Another Node.js: another npm, with a prefix and settings of its own.
        if (placement = judged_npm_placement(*node, run); !placement) {
            return fail(placement.error());
        }
    }
    InstallerCommand command;
    command.argv.push_back(node->npm_path->string());
    for (auto& arg : npm_install_args(spec, *placement)) {
        command.argv.push_back(std::move(arg));
    }
    command.env = node_tools_environment(*node, &run.passed);
    command.cwd = npm_folder();
    InstallerOutputs outputs;
    auto ran = run_installer(command, settings.npm_timeout, &outputs);
    // Whatever npm's exit says: the package is incomplete, and the disk is what to mend.
    if (reports_full_disk(outputs)) {
        return fail(with_name(spec, DISK_FULL));
    }
    if (!ran) {
        return fail(ran.error());
    }
    return range;
}

// What a failed version command showed: the end of its outputs, else how it ended.
std::string start_failure(const Result<platform::ProcessOutput>& run,
                          const InstallSettings& settings) {
    if (!run) {
        return "it could not be run: " + run.error();
    }
    if (run->timed_out) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.start_timeout);
        return "its version command did not answer within " + std::to_string(seconds.count()) +
               " s";
    }
    std::string joined = std::string(trim_unicode_space(to_valid_utf8(run->stdout_data))) + "\n" +
                         std::string(trim_unicode_space(to_valid_utf8(run->stderr_data)));
    std::string_view tail = trim_unicode_space(output_tail(joined, INSTALLER_OUTPUT_TAIL_BYTES));
    if (tail.empty()) {
        return "it exited with " + exit_status_text(run->exit_code, run->signal);
    }
    return std::string(tail);
}

// A run that succeeded counts only when the agent's tool is found afterwards and starts: its
// version command exits with 0 within the limit, run as a launch runs it (on the same Node.js).
// After npm the error names the Node.js it ran on and the range the package asks for.
Status starts_afterwards(InstallRun& run, bool after_npm = false,
                         const std::optional<std::string>& range = std::nullopt) {
    const AgentInstallSpec& spec = run.spec;
    const InstallSettings& settings = run.settings;
    discovery::augment_path();
    auto tool = find_agent_tool(spec.id);
    if (!tool) {
        return fail(with_name(spec, " was installed, but its command is not found"));
    }
    NodeProbe node = probe_node(&run.passed);
    const NodeToolsPath path = node_tools_path(node, &run.passed);
    KAVREL_TRY(check_program_for_running(tool->path, path.value));
    platform::ProcessOptions options;
    options.argv = {tool->path.string(), "--version"};
    options.env_overrides = path_environment(path);
    options.cwd = npm_folder();
    options.timeout = settings.start_timeout;
    auto version = platform::run_process(options);
    if (version && !version->timed_out && !version->signal && version->exit_code == 0) {
        return {};
    }
    // Not Node.js's fault, whatever the system's answer says ("Exec format error").
    if (auto empty = empty_program(tool->path)) {
        return fail(with_name(spec, " was installed, but its program " +
                                        platform::display_path(*empty) +
                                        " is empty: the disk may be full. Free some space, then "
                                        "install it again."));
    }
    std::string where;
    if (after_npm && node.node_version) {
        where = " on Node.js " + *node.node_version;
        if (range) {
            where += " (it needs Node.js " + *range + ")";
        }
    }
    return fail(with_name(spec, " was installed, but it does not start" + where + ": " +
                                    start_failure(version, settings)));
}

ActionResult done(const AgentInstallSpec& spec, std::string_view text) {
    return ActionResult{.ok = true, .message = with_name(spec, text)};
}

} // namespace

const AgentInstallSpec* install_spec_for(std::string_view agent_id) {
    for (const AgentInstallSpec& spec : AGENT_INSTALL_SPECS) {
        if (spec.id == agent_id) {
            return &spec;
        }
    }
    return nullptr;
}

std::vector<std::string> npm_install_args(const AgentInstallSpec& spec,
                                          const NpmPlacement& placement) {
    std::vector<std::string> args = {"install", "-g", std::string(spec.npm_package) + "@latest"};
    if (spec.npm_allow_scripts) {
        args.insert(args.end(), {"--ignore-scripts=false", "--include=optional",
                                 "--allow-scripts=" + std::string(spec.npm_package)});
    }
    if (placement.prefix) {
        args.insert(args.end(), {"--prefix", placement.prefix->string()});
    }
    if (placement.global_config) {
        args.insert(args.end(), {"--globalconfig", *placement.global_config});
    }
    return args;
}

Result<ActionResult> install_agent(const std::string& agent_id, const InstallSettings& settings) {
    discovery::augment_path();
    const AgentInstallSpec* found = install_spec_for(agent_id);
    if (found == nullptr) {
        return fail("unsupported tool: " + agent_id);
    }
    const AgentInstallSpec& spec = *found;
    if (spec.opens_download_page) {
        const auto& open = settings.open_url ? settings.open_url : platform::open_url;
        if (auto opened = open(CLAUDE_DESKTOP_DOWNLOAD_URL); !opened) {
            return fail("could not open the Claude Desktop download page: " + opened.error());
        }
        return ActionResult{.ok = true,
                            .message = "Opened the Claude Desktop download page. Install it, then "
                                       "reopen Kavrel Desktop."};
    }
    std::lock_guard lock(agent_lock(spec));
    InstallRun run{.spec = spec, .settings = settings, .passed = {}};

    // A failed update is not reported: the install routes below take over.
    if (!spec.update_command.empty() && detected_as_installed(spec.id) && run_update(run) &&
        starts_afterwards(run)) {
        return done(spec, " has been updated.");
    }

    std::optional<std::string> pending;
    if (!spec.script_url.empty()) {
        Status installed = run_vendor_script(run);
        if (installed) {
            installed = starts_afterwards(run);
        }
        if (installed) {
            return done(spec, " has been installed. Restart it after configuration.");
        }
        pending = installed.error();
    }
    if (!spec.npm_package.empty()) {
        auto range = npm_install(run);
        if (!range) {
            return fail(range.error());
        }
        if (Status started = starts_afterwards(run, /*after_npm=*/true, *range); !started) {
            return fail(started.error());
        }
        return done(spec, " has been installed or updated.");
    }
    return fail(pending.value_or(with_name(spec, " cannot be installed here")));
}

} // namespace kavrel::installer
