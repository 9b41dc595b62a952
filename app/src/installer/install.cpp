// The command `install_agent` on the install records, the runner, Node.js provisioning and the
// program's search path.
#include "installer/install.h"

#include <array>
#include <iterator>
#include <mutex>

#include "discovery/cli_finders.h"
#include "discovery/search_path.h"
#include "installer/detect.h"
#include "installer/download.h"
#include "installer/launch.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t AGENT_COUNT = std::size(AGENT_INSTALL_SPECS);
constexpr int MAX_REDIRECTS = 10;
// The folder under the profile folder that takes global npm installs when npm's own prefix is
// not the user's to write (one of the folders added to PATH).
constexpr const char* USER_NPM_PREFIX = ".npm-global";

// Two installs of one agent take turns; different agents install side by side.
std::mutex& agent_lock(const AgentInstallSpec& spec) {
    static std::array<std::mutex, AGENT_COUNT> locks;
    return locks[static_cast<std::size_t>(&spec - AGENT_INSTALL_SPECS)];
}

std::string with_name(const AgentInstallSpec& spec, std::string_view text) {
    return std::string(spec.name) + std::string(text);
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
Status run_update(const AgentInstallSpec& spec, const InstallSettings& settings) {
    auto parts = words(spec.update_command);
    auto program = discovery::find_agent_cli(spec.id, parts.front());
    if (!program) {
        return fail("not found");
    }
    InstallerCommand command;
    command.argv.push_back(program->string());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        command.argv.emplace_back(parts[i]);
    }
    auto ran = run_installer(command, settings.script_timeout);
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
// removed afterwards.
Status run_vendor_script(const AgentInstallSpec& spec, const InstallSettings& settings) {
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
    command.argv = {std::string(spec.script_interpreter), script->path.string()};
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

// The prefix to pass when npm's global one is not the user's to write (a system Node.js under
// /usr): the user's own npm folder. None when npm's own will do, or cannot be asked.
std::optional<fs::path> user_prefix_if_needed(const NodeProbe& node) {
    platform::ProcessOptions options;
    options.argv = {node.npm_path->string(), "prefix", "-g"};
    options.env_overrides = npm_environment(node);
    options.timeout = VERSION_PROBE_TIMEOUT;
    auto run = platform::run_process(options);
    if (!run || run->exit_code != 0) {
        return std::nullopt;
    }
    fs::path prefix(std::string(trim_unicode_space(to_valid_utf8(run->stdout_data))));
    if (!prefix.is_absolute() ||
        (writable_for_npm(prefix / "lib" / "node_modules") && writable_for_npm(prefix / "bin"))) {
        return std::nullopt;
    }
    auto home = platform::home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / USER_NPM_PREFIX;
}

Status npm_install(const AgentInstallSpec& spec, const InstallSettings& settings) {
    auto node = ensure_node(settings.node);
    if (!node) {
        return fail(node.error());
    }
    InstallerCommand command;
    command.argv.push_back(node->npm_path->string());
    for (auto& arg : npm_install_args(spec, user_prefix_if_needed(*node))) {
        command.argv.push_back(std::move(arg));
    }
    command.env = npm_environment(*node);
    auto ran = run_installer(command, settings.npm_timeout);
    if (!ran) {
        return fail(ran.error());
    }
    return {};
}

// A run that succeeded counts only when the agent's tool is found afterwards.
Status found_afterwards(const AgentInstallSpec& spec) {
    discovery::augment_path();
    if (is_launchable(spec.id)) {
        return {};
    }
    return fail(with_name(spec, " was installed, but its command is not found"));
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
                                          const std::optional<fs::path>& prefix) {
    std::vector<std::string> args = {"install", "-g", std::string(spec.npm_package) + "@latest"};
    if (spec.npm_allow_scripts) {
        args.insert(args.end(), {"--ignore-scripts=false", "--include=optional",
                                 "--allow-scripts=" + std::string(spec.npm_package)});
    }
    if (prefix) {
        args.insert(args.end(), {"--prefix", prefix->string()});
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

    // A failed update is not reported: the install routes below take over.
    if (!spec.update_command.empty() && detected_as_installed(spec.id) &&
        run_update(spec, settings) && found_afterwards(spec)) {
        return done(spec, " has been updated.");
    }

    std::optional<std::string> pending;
    if (!spec.script_url.empty()) {
        Status installed = run_vendor_script(spec, settings);
        if (installed) {
            installed = found_afterwards(spec);
        }
        if (installed) {
            return done(spec, " has been installed. Restart it after configuration.");
        }
        pending = installed.error();
    }
    if (!spec.npm_package.empty()) {
        Status installed = npm_install(spec, settings);
        if (installed) {
            installed = found_afterwards(spec);
        }
        if (!installed) {
            return fail(installed.error());
        }
        return done(spec, " has been installed or updated.");
    }
    return fail(pending.value_or(with_name(spec, " cannot be installed here")));
}

} // namespace kavrel::installer
