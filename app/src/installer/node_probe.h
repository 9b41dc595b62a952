// Node.js and npm probes: where "node" and "npm" are, which versions they report, and whether the
// Node.js version is recent enough for the agents that install through npm.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kavrel::installer {

// The lowest Node.js version accepted.
inline constexpr std::string_view NODE_MIN_VERSION = "20.0.0";
// How long a tool may take to print its version before it is killed and counts as silent.
inline constexpr std::chrono::seconds VERSION_PROBE_TIMEOUT{20};

struct NodeProbe {
    std::optional<std::filesystem::path> node_path;
    std::optional<std::filesystem::path> npm_path;
    // The version token "node --version" printed.
    std::optional<std::string> node_version;
    // Why the Node.js found was not run (a refusal of check_program_for_running or
    // check_npm_for_running, or of its start, platform::check_child: another account could have
    // put or changed what would run or what its environment names for it to load); the paths
    // above then hold nothing of it.
    std::optional<std::string> refused;
};

// The version token in a tool's output: the first white-space separated word that begins with an
// ASCII digit once its leading "v"s are removed, without those "v"s and without the characters at
// either end that are not ASCII letters, digits, "-" or ".". `output` is standard output followed
// directly by standard error, both valid UTF-8.
std::optional<std::string> version_token(std::string_view output);

// Runs the program with "--version" (standard input empty, `env` on top of the environment store)
// and answers the version token of its output; none when it cannot start, exits with another code
// than 0, outlasts `limit` (it is then killed) or prints no token.
std::optional<std::string> tool_version(const std::filesystem::path& program,
                                        const std::map<std::string, std::string>& env = {},
                                        std::chrono::milliseconds limit = VERSION_PROBE_TIMEOUT);

// Whether the text (trimmed, leading "v"s removed) is a Semantic Versioning 2.0.0 version of at
// least NODE_MIN_VERSION in the standard's precedence (20.0.0-rc.1 is lower, 20.1.0-rc.1 higher).
bool node_version_ok(const std::optional<std::string>& text);

// The folder the program unpacks Node.js into: ".local/node" under the profile folder (its "bin"
// is one of the folders added to PATH).
std::optional<std::filesystem::path> node_install_dir();

// npm's package trees that have passed within one piece of work (a command, a probe): each is
// walked once for it, however many programs lead into it and however often the work asks for the
// PATH of a Node tool. Whoever else could change a tree could not have let it pass.
using PassedTrees = std::set<std::filesystem::path>;

// Refuses to run npm (or npx) that someone else could have put or changed, or that loads what
// they could have: check_program_for_running for the program, check_tree_for_running for the
// trees it loads its code from (the npm package its real file lies in, "{package}/bin/npm-cli.js";
// for a launcher that is no link, also "{bin}/../lib/node_modules/npm" beside it), and
// check_file_for_running for the global settings file of the Node.js it runs on
// ("{prefix}/etc/npmrc" of `node`'s real folder), when there is one. A tree in `passed` has passed
// in the same pass already and is not walked again; one that passes is added.
Status check_npm_for_running(const std::filesystem::path& npm,
                             const std::optional<std::filesystem::path>& node,
                             PassedTrees* passed = nullptr);

// The Node.js the program runs Node tools with: "node" and "npm" first on PATH (after
// `augment_path`) with the version of that node; but the program's own Node.js in
// `node_install_dir` when it is usable and the one on PATH is not, or is older. The program puts a
// Node.js there only when the one on PATH is too old for what it installs, so an older system
// Node.js earlier on PATH must not hide it. Nothing is run or answered, wherever it lies and
// however it was found, unless check_program_for_running accepts node and check_npm_for_running
// npm: a refused one counts as not there (the search goes on only to the program's own folder),
// and the first refusal is the probe's `refused`. node's "--version" runs with the PATH of
// `node_check_environment` (a node that is a shim finds what it runs there). `passed` as for
// check_npm_for_running.
NodeProbe probe_node(PassedTrees* passed = nullptr);
// The probe of one Node.js folder: its "bin/node" and "bin/npm", both judged before node is run,
// as `probe_node` runs it (a refusal: nothing found, `refused` set).
NodeProbe probe_node_folder(const std::filesystem::path& folder, PassedTrees* passed = nullptr);
// Node.js of at least 20.0.0 and npm both found.
bool node_usable(const NodeProbe& probe);

// Refuses a PATH folder in which a child that runs Node tools could find a program someone else
// could have put or changed: the folder as check_path_folder judges it, then "node" (with
// check_program_for_running), "npm" and "npx" (with check_npm_for_running, on `node`, the Node.js
// the child runs them on, else on the node beside them) when they are there; in the program's own
// Node.js "bin" folder every program. "leaving {folder} off PATH: {check_path_folder's reason}",
// or "leaving {folder} off PATH: refusing to run {program}: …". `passed` as for
// check_npm_for_running.
Status check_path_entry(const std::filesystem::path& folder,
                        const std::optional<std::filesystem::path>& node,
                        PassedTrees* passed = nullptr);

// The PATH a child that runs Node tools gets (npm, an agent, its update or version command), and
// why each folder left off it was left off.
struct NodeToolsPath {
    std::string value;
    std::vector<std::string> refused;
};
// PATH as it stands, each searchable entry kept once and only when check_path_entry accepts it
// (whoever put it there: the user's PATH or `augment_path`); when the probed node is not then the
// first "node" on it (the program's own Node.js, chosen over an older one), its folder first, so
// that scripts starting "node" from PATH run on it. `passed` as for check_npm_for_running.
NodeToolsPath node_tools_path(const NodeProbe& probe, PassedTrees* passed = nullptr);
// The environment of `node_tools_path`: its PATH, or nothing when that is PATH as it stands (the
// inherited order stays).
std::map<std::string, std::string> node_tools_environment(const NodeProbe& probe,
                                                          PassedTrees* passed = nullptr);
// A child's environment with that PATH: nothing when it is PATH as it stands.
std::map<std::string, std::string> path_environment(const NodeToolsPath& path);
// The environment a node's own version check runs with while the probe has yet to choose a
// Node.js: as node_tools_environment, with no folder put first and each folder's npm judged on the
// node beside it.
std::map<std::string, std::string> node_check_environment(PassedTrees* passed = nullptr);

// The command `runtime_status`: the probed Node.js version, npm's version, and whether both make a
// usable runtime; when they do not and a Node.js was refused, that refusal (the probe's
// `refused`). Never fails.
RuntimeStatus runtime_status();

} // namespace kavrel::installer
