// Node.js and npm probes on the platform's process layer and the program's search path.
#include "installer/node_probe.h"

#include <algorithm>
#include <set>

#include "backup/safe_files.h"
#include "discovery/search_path.h"
#include "lib/utf8.h"
#include "platform/platform.h"
#include "update/versions.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

bool is_version_char(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.';
}

std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return text;
}

// The trees npm loads its code from: the package its real file lies in ("{package}/bin/npm-cli.js"
// in a folder named "npm", as every npm release lays itself out), and, for an npm that is a file
// of its own rather than a link (a launcher), the package beside its folder in Node.js's layout
// ("{bin}/../lib/node_modules/npm").
std::vector<fs::path> npm_trees(const fs::path& npm) {
    std::vector<fs::path> trees;
    if (auto real = platform::canonical(npm)) {
        const fs::path bin = real->parent_path();
        if (bin.filename() == "bin" && bin.parent_path().filename() == "npm") {
            trees.push_back(bin.parent_path());
        }
    }
    auto own = platform::metadata(npm, /*follow_links=*/false);
    if (own && own->type == platform::FileType::regular) {
        const fs::path beside = npm.parent_path().parent_path() / "lib" / "node_modules" / "npm";
        auto meta = platform::metadata(beside, /*follow_links=*/true);
        if (meta && meta->type == platform::FileType::directory) {
            if (auto real = platform::canonical(beside);
                real && std::find(trees.begin(), trees.end(), *real) == trees.end()) {
                trees.push_back(*real);
            }
        }
    }
    return trees;
}

// The global settings file npm reads on this Node.js ("{prefix}/etc/npmrc", the prefix being the
// folder above the one node really lies in); a setting there can make npm load any code.
std::optional<fs::path> npm_global_config(const std::optional<fs::path>& node) {
    if (!node) {
        return std::nullopt;
    }
    auto real = platform::canonical(*node);
    if (!real) {
        return std::nullopt;
    }
    fs::path config = real->parent_path().parent_path() / "etc" / "npmrc";
    auto meta = platform::metadata(config, /*follow_links=*/false);
    if (!meta || meta->type == platform::FileType::missing) {
        return std::nullopt;
    }
    return config;
}

// Whether a name on PATH is one of npm's programs, which run npm's code.
bool runs_npm(const fs::path& program) {
    return program.filename() == "npm" || program.filename() == "npx";
}

// The PATH of a Node tool that runs on `node` (none: on whichever node PATH gives it), its folder
// first when it is not the first node there. A call without `passed` walks each tree once itself.
NodeToolsPath tools_path_on(const std::optional<fs::path>& node, PassedTrees* passed) {
    PassedTrees own_passed;
    if (passed == nullptr) {
        passed = &own_passed;
    }
    NodeToolsPath path;
    std::vector<std::string> kept;
    for (const auto& entry : discovery::path_entries(platform::env_get("PATH").value_or(""))) {
        auto folder = platform::path_entry_folder(entry);
        if (!folder) {
            continue;
        }
        if (Status safe = check_path_entry(*folder, node, passed); !safe) {
            path.refused.push_back(safe.error());
            continue;
        }
        kept.push_back(entry);
    }
    for (const auto& entry : kept) {
        path.value += (path.value.empty() ? "" : ":") + entry;
    }
    if (node && platform::find_in_path("node", path.value) != node) {
        const fs::path folder = node->parent_path();
        if (Status safe = check_path_entry(folder, node, passed); !safe) {
            if (std::find(path.refused.begin(), path.refused.end(), safe.error()) ==
                path.refused.end()) {
                path.refused.push_back(safe.error());
            }
        } else {
            path.value = discovery::path_value_with_first(path.value, folder.native());
        }
    }
    return path;
}

// Reads the version of the probe's node with the environment of `node_check_environment` (a node
// that is a shim finds what it runs on that PATH), once running it has passed as every start is
// judged (the settings of that environment, such as the files NODE_OPTIONS loads, among them):
// a refusal is the probe's `refused`, and nothing of it is kept.
void read_node_version(NodeProbe& probe, PassedTrees* passed) {
    const auto env = node_check_environment(passed);
    if (Status safe = platform::check_child(
            {.argv = {probe.node_path->string(), "--version"}, .env_overrides = env});
        !safe) {
        probe = NodeProbe{.refused = safe.error()};
        return;
    }
    probe.node_version = tool_version(*probe.node_path, env);
}

} // namespace

std::optional<std::string> version_token(std::string_view output) {
    std::size_t at = 0;
    while (at < output.size()) {
        // Skip white space, then take the word up to the next white space.
        auto space_at = [&](std::size_t i) {
            auto cp = decode_utf8(output, i);
            return cp.length > 0 && is_unicode_space(cp.value) ? cp.length : std::size_t{0};
        };
        auto step = [&](std::size_t i) {
            auto cp = decode_utf8(output, i);
            return cp.length > 0 ? cp.length : std::size_t{1};
        };
        while (at < output.size() && space_at(at) > 0) {
            at += space_at(at);
        }
        std::size_t start = at;
        while (at < output.size() && space_at(at) == 0) {
            at += step(at);
        }
        std::string_view word = without_leading_v(output.substr(start, at - start));
        if (word.empty() || !is_ascii_digit(word.front())) {
            continue;
        }
        // Every byte of a character outside ASCII is outside the kept set too.
        while (!word.empty() && !is_version_char(word.back())) {
            word.remove_suffix(1);
        }
        return std::string(word);
    }
    return std::nullopt;
}

std::optional<std::string> tool_version(const fs::path& program,
                                        const std::map<std::string, std::string>& env,
                                        std::chrono::milliseconds limit) {
    platform::ProcessOptions options;
    options.argv = {program.string(), "--version"};
    options.env_overrides = env;
    options.timeout = limit;
    auto run = platform::run_process(options);
    if (!run || run->timed_out || run->signal || run->exit_code != 0) {
        return std::nullopt;
    }
    return version_token(to_valid_utf8(run->stdout_data) + to_valid_utf8(run->stderr_data));
}

bool node_version_ok(const std::optional<std::string>& text) {
    if (!text) {
        return false;
    }
    auto order = compare_versions(*text, NODE_MIN_VERSION);
    return order && *order != std::strong_ordering::less;
}

std::optional<fs::path> node_install_dir() {
    auto home = platform::home_dir();
    if (!home || !home->is_absolute()) {
        return std::nullopt;
    }
    return *home / ".local" / "node";
}

Status check_npm_for_running(const fs::path& npm, const std::optional<fs::path>& node,
                             PassedTrees* passed) {
    KAVREL_TRY(check_program_for_running(npm));
    for (const auto& tree : npm_trees(npm)) {
        if (passed != nullptr && passed->contains(tree)) {
            continue;
        }
        KAVREL_TRY(check_tree_for_running(npm, tree));
        if (passed != nullptr) {
            passed->insert(tree);
        }
    }
    if (auto config = npm_global_config(node)) {
        KAVREL_TRY(check_file_for_running(npm, *config));
    }
    return {};
}

NodeProbe probe_node_folder(const fs::path& folder, PassedTrees* passed) {
    NodeProbe probe;
    fs::path bin = folder / "bin";
    // Both are judged before either runs: npm runs node's scripts from the folder it lies in.
    for (const auto& program : {bin / "node", bin / "npm"}) {
        if (!platform::is_executable_file(program)) {
            continue;
        }
        Status safe = program.filename() == "node"
                          ? check_program_for_running(program)
                          : check_npm_for_running(program, probe.node_path, passed);
        if (!safe) {
            return NodeProbe{.refused = safe.error()};
        }
        (program.filename() == "node" ? probe.node_path : probe.npm_path) = program;
    }
    if (probe.node_path) {
        read_node_version(probe, passed);
    }
    return probe;
}

bool node_usable(const NodeProbe& probe) {
    return probe.node_path && probe.npm_path && node_version_ok(probe.node_version);
}

NodeProbe probe_node(PassedTrees* passed) {
    // One probe walks each of npm's trees once, whichever of its programs lead there.
    PassedTrees own_passed;
    if (passed == nullptr) {
        passed = &own_passed;
    }
    discovery::augment_path();
    auto own_dir = node_install_dir();
    NodeProbe on_path;
    // Whatever PATH leads to is judged as it really is, wherever it lies and however it was
    // reached (a link of the user's own may lead into a folder of someone else's).
    on_path.node_path = discovery::find_on_path("node");
    on_path.npm_path = discovery::find_on_path("npm");
    if (on_path.node_path) {
        if (Status safe = check_program_for_running(*on_path.node_path); !safe) {
            on_path.refused = safe.error();
        }
    }
    if (on_path.npm_path && !on_path.refused) {
        if (Status safe = check_npm_for_running(*on_path.npm_path, on_path.node_path, passed);
            !safe) {
            on_path.refused = safe.error();
        }
    }
    if (on_path.refused) {
        on_path.node_path.reset();
        on_path.npm_path.reset();
    }
    if (on_path.node_path) {
        read_node_version(on_path, passed);
    }
    if (!own_dir || (on_path.node_path && *on_path.node_path == *own_dir / "bin" / "node")) {
        return on_path;
    }
    NodeProbe own = probe_node_folder(*own_dir, passed);
    if (!node_usable(own)) {
        if (!on_path.refused) {
            on_path.refused = own.refused;
        }
        return on_path;
    }
    if (!node_usable(on_path)) {
        return own;
    }
    auto order = compare_versions(*own.node_version, *on_path.node_version);
    return order && *order == std::strong_ordering::greater ? own : on_path;
}

Status check_path_entry(const fs::path& folder, const std::optional<fs::path>& node,
                        PassedTrees* passed) {
    KAVREL_TRY(check_path_folder(folder));
    auto left_off = [&](const std::string& why) {
        return fail("leaving " + platform::display_path(folder) + " off PATH: " + why);
    };
    auto there = platform::metadata(folder, /*follow_links=*/true);
    if (!there || there->type != platform::FileType::directory) {
        return {}; // nothing in it to run, and the folder that could hold it has passed
    }
    // The program's own Node.js folder holds only what it unpacked there: all of it is judged. In
    // any other folder, the programs a Node tool finds on PATH: node itself, npm and npx.
    std::vector<fs::path> programs;
    auto own = node_install_dir();
    if (own && discovery::compare_paths(folder.native(), (*own / "bin").native()) == 0) {
        auto entries = platform::list_dir(folder);
        if (!entries) {
            return left_off("cannot check it: " + entries.error());
        }
        for (const auto& entry : *entries) {
            programs.push_back(entry.path);
        }
    } else {
        programs = {folder / "node", folder / "npm", folder / "npx"};
    }
    // npm reads the settings of the Node.js it runs on: the chosen one, which comes first for the
    // child, else the one beside it.
    std::optional<fs::path> npm_node = node;
    if (!npm_node && platform::is_executable_file(folder / "node")) {
        npm_node = folder / "node";
    }
    for (const auto& program : programs) {
        if (!platform::is_executable_file(program)) {
            continue;
        }
        Status safe = runs_npm(program) ? check_npm_for_running(program, npm_node, passed)
                                        : check_program_for_running(program);
        if (!safe) {
            return left_off(safe.error());
        }
    }
    return {};
}

NodeToolsPath node_tools_path(const NodeProbe& probe, PassedTrees* passed) {
    return tools_path_on(probe.node_path, passed);
}

std::map<std::string, std::string> node_tools_environment(const NodeProbe& probe,
                                                          PassedTrees* passed) {
    return path_environment(tools_path_on(probe.node_path, passed));
}

std::map<std::string, std::string> path_environment(const NodeToolsPath& path) {
    // PATH as it stands is not set again: the inherited order stays.
    if (path.value == platform::env_get("PATH").value_or("")) {
        return {};
    }
    return {{"PATH", path.value}};
}

std::map<std::string, std::string> node_check_environment(PassedTrees* passed) {
    return path_environment(tools_path_on(std::nullopt, passed));
}

RuntimeStatus runtime_status() {
    PassedTrees passed;
    NodeProbe probe = probe_node(&passed);
    RuntimeStatus status;
    status.node_version = probe.node_version;
    if (probe.npm_path) {
        status.npm_version = tool_version(*probe.npm_path, node_tools_environment(probe, &passed));
    }
    status.ok = node_version_ok(status.node_version) && status.npm_version.has_value();
    // The refusal says why there is no usable runtime; beside a usable one it changes nothing.
    if (!status.ok) {
        status.refused = probe.refused;
    }
    return status;
}

} // namespace kavrel::installer
