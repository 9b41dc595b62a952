// Node.js provisioning: makes sure Node.js 20 or later and its npm are there before an agent is
// installed with npm, and one that the package's `engines.node` range accepts. When they are
// missing (or too old) it downloads the current LTS release's
// official Linux archive from the Node.js distribution site, checks it against the release's
// SHASUMS256.txt, unpacks it with tar into a new folder beside `node_install_dir` and moves that
// into place only once it is complete, so a failed run leaves an earlier install as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installer/node_probe.h"
#include "installer/runner.h"
#include "lib/json.h"
#include "lib/result.h"
#include "net/http.h"

namespace kavrel::installer {

inline constexpr int NODE_INDEX_TIMEOUT_SECS = 15;
inline constexpr int NODE_CHECKSUM_TIMEOUT_SECS = 20;
inline constexpr std::uint64_t MAX_NODE_ARCHIVE_BYTES = 209'715'200; // 200 MiB

struct NodeProvisionSettings {
    // The distribution site's origin (scheme and host, no path).
    std::string dist_origin;
    // The processor as the kernel names it; none: this machine's.
    std::optional<std::string> machine;
    // Where the archive is downloaded; none: `download_dir`.
    std::optional<std::filesystem::path> download_dir;
    std::chrono::milliseconds index_timeout = std::chrono::seconds(NODE_INDEX_TIMEOUT_SECS);
    std::chrono::milliseconds checksum_timeout = std::chrono::seconds(NODE_CHECKSUM_TIMEOUT_SECS);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(DOWNLOAD_CONNECT_TIMEOUT_SECS);
    std::chrono::milliseconds read_timeout = std::chrono::seconds(DOWNLOAD_READ_TIMEOUT_SECS);
    std::chrono::milliseconds unpack_timeout = std::chrono::seconds(NODE_UNPACK_TIMEOUT_SECS);
    std::uint64_t max_archive_bytes = MAX_NODE_ARCHIVE_BYTES;
    // Plain http for the origin and redirects (tests against a site on loopback only).
    bool allow_http = false;

    NodeProvisionSettings();
};

// The version text of the first entry of the release index (an array) whose `lts` is present and
// neither null nor false and whose `version` is a text; none when there is no such entry.
std::optional<std::string> lts_release_version(const Json& index);

// Whether the text is "v" and three decimal numbers joined by "." (as the site names releases).
bool is_release_version_text(std::string_view text);

// The site's name of the processor: "x64" for x86_64, "arm64" for aarch64; none for others.
std::optional<std::string> node_architecture(std::string_view machine);

// "node-{version}-linux-{architecture}.tar.xz"
std::string node_archive_name(std::string_view version, std::string_view architecture);

// The digest the checksum list gives for `file_name`: the first line whose second white-space
// separated piece is exactly the name and whose first piece is 64 bytes long.
std::optional<std::string> expected_digest(std::string_view checksums, std::string_view file_name);

// What a package needs of Node.js beyond NODE_MIN_VERSION: npm's `engines.node` range of the
// version to be installed, and the name an error gives the package.
struct NodeNeed {
    std::string who;
    std::string range;
};

// A usable Node.js and npm (and one that satisfies `need`, when given): at once when `probe_node`
// finds them, otherwise after installing the current LTS release into `node_install_dir` (not
// downloaded again when it is there already). Two runs at the same time take turns. Errors, in
// the order of the steps: "Node.js is not offered for this processor: {}", "Node.js version
// client failed: {}", "could not query Node.js releases: {}", "invalid Node.js release response:
// {}", "could not find a Node.js LTS release", "{who} needs Node.js {range}, and the current
// Node.js LTS release ({version}) does not satisfy it", "cannot resolve home directory", "create
// download folder failed: {folder}: {}", "Node.js archive download failed: {}", "Node.js archive
// download returned HTTP {}", "Node.js archive is unexpectedly large", "read Node.js archive
// failed: {}", "write Node.js archive failed: {path}: {}", "could not fetch Node.js checksums: {}",
// "could not read Node.js checksums: {}", "Node.js checksum is missing", "Node.js archive SHA-256
// does not match", "create Node.js folder failed: {folder}: {}", the runner's texts for tar (or,
// when tar reports the disk full, "Node.js was not installed: the disk is full (tar: no space left
// on device). Free some space, then install it again."), "Node.js archive did not unpack a working
// Node.js 20+", "npm was not found after installing Node.js", "install Node.js folder failed:
// {folder}: {}", "Node.js was installed but is not visible yet. Restart Kavrel Desktop and retry.",
// "{who} needs Node.js {range}, and the Node.js installed here is {version}";
// check_program_for_running's refusal of tar or of the xz it is handed, each as found on the PATH a
// child gets, before anything is downloaded. When the program's own
// Node.js folder is refused (the probe's `refused`: "refusing to run {program}: …") and the Node.js
// on PATH will not do, that refusal, before anything is downloaded. `passed` as for
// check_npm_for_running.
Result<NodeProbe> ensure_node(const NodeProvisionSettings& settings = {},
                              const std::optional<NodeNeed>& need = std::nullopt,
                              PassedTrees* passed = nullptr);

} // namespace kavrel::installer
