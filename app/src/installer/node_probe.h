// Node.js and npm probes: where "node" and "npm" are, which versions they report, and whether the
// Node.js version is recent enough for the agents that install through npm.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/records.h"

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
    // Why the Node.js of the program's own folder was not run (check_program_for_running's
    // refusal: another account could have put or changed what is there); the paths above then
    // hold nothing of that folder.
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

// The Node.js the program runs Node tools with: "node" and "npm" first on PATH (after
// `augment_path`) with the version of that node; but the program's own Node.js in
// `node_install_dir` when it is usable and the one on PATH is not, or is older. The program puts a
// Node.js there only when the one on PATH is too old for what it installs, so an older system
// Node.js earlier on PATH must not hide it. Nothing in `node_install_dir` is run or answered,
// however it was found, unless check_program_for_running accepts it: a refused one counts as not
// there, and its refusal is the probe's `refused`.
NodeProbe probe_node();
// The probe of one Node.js folder: its "bin/node" and "bin/npm", both judged by
// check_program_for_running before node is run (a refusal: nothing found, `refused` set).
NodeProbe probe_node_folder(const std::filesystem::path& folder);
// Node.js of at least 20.0.0 and npm both found.
bool node_usable(const NodeProbe& probe);

// The environment for a child that runs Node tools (npm, an agent, its update or version
// command): when the probed node is not the first "node" on PATH (the program's own Node.js,
// chosen over an older one), PATH with its folder first, so that scripts starting "node" from
// PATH run on it; nothing otherwise, so the inherited order stays.
std::map<std::string, std::string> node_tools_environment(const NodeProbe& probe);

// The command `runtime_status`: the probed Node.js version, npm's version, and whether both make a
// usable runtime; when they do not and the program's own Node.js was refused, that refusal (the
// probe's `refused`). Never fails.
RuntimeStatus runtime_status();

} // namespace kavrel::installer
