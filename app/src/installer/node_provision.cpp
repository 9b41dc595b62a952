// Node.js provisioning from the official Linux archive.
#include "installer/node_provision.h"

#include <mutex>

#include "backup/safe_files.h"
#include "build_config.h"
#include "installer/download.h"
#include "installer/node_range.h"
#include "installer/runner.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

constexpr int NODE_MAX_REDIRECTS = 10;
// tar that runs out of disk space while unpacking reports it for every file it could not write
// ("tar: …/bin/node: Cannot write: No space left on device"): one sentence says it instead.
constexpr const char* NODE_DISK_FULL =
    "Node.js was not installed: the disk is full (tar: no space left on device). Free some "
    "space, then install it again.";

// One provisioning at a time: a second one waits, then finds the first one's install.
std::mutex& provisioning_lock() {
    static std::mutex lock;
    return lock;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

HttpRequest site_request(const NodeProvisionSettings& settings, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.user_agent = USER_AGENT;
    request.max_redirects = NODE_MAX_REDIRECTS;
    request.allow_http_redirects = settings.allow_http;
    return request;
}

// A client that could not even be set up reports itself under its own step's words.
std::string request_failure(std::string_view client_step, std::string_view request_step,
                            const std::string& error) {
    if (error.starts_with("http client failed")) {
        return std::string(client_step) + error;
    }
    return std::string(request_step) + error;
}

std::string unique_suffix() {
    return std::to_string(platform::process_id()) + "-" +
           std::to_string(platform::unix_time_nanos());
}

Result<std::string> release_to_install(const NodeProvisionSettings& settings) {
    auto request = site_request(settings, settings.dist_origin + "/dist/index.json");
    request.total_timeout = settings.index_timeout;
    auto answer = http_perform(request);
    if (!answer) {
        return fail(request_failure("Node.js version client failed: ",
                                    "could not query Node.js releases: ", answer.error()));
    }
    if (answer->body_error) {
        return fail("invalid Node.js release response: " + *answer->body_error);
    }
    auto index = parse_json(answer->body);
    if (!index) {
        return fail("invalid Node.js release response: " + index.error());
    }
    auto version = lts_release_version(*index);
    if (!version) {
        return fail("could not find a Node.js LTS release");
    }
    // The text becomes part of an address and of file names: only the site's own form passes.
    if (!is_release_version_text(*version)) {
        return fail("invalid Node.js release response: the LTS release's version is not of the "
                    "form v1.2.3");
    }
    return *version;
}

Result<fs::path> download_archive(const NodeProvisionSettings& settings, const std::string& folder,
                                  const std::string& name) {
    fs::path dir;
    if (settings.download_dir) {
        dir = *settings.download_dir;
    } else {
        auto resolved = download_dir();
        if (!resolved) {
            return fail("create download folder failed: " + resolved.error());
        }
        dir = *resolved;
    }
    auto request = site_request(settings, folder + name);
    request.connect_timeout = settings.connect_timeout;
    request.idle_timeout = settings.read_timeout;
    auto archive = download_to_private_file(request, dir / name, settings.max_archive_bytes);
    if (!archive) {
        const DownloadFailure& failure = archive.error();
        if (failure.kind == DownloadFailure::Kind::request) {
            return fail(request_failure("Node.js download client failed: ",
                                        "Node.js archive download failed: ", failure.detail));
        }
        return fail(download_failure_text(failure, "Node.js archive"));
    }

    auto sums_request = site_request(settings, folder + "SHASUMS256.txt");
    sums_request.total_timeout = settings.checksum_timeout;
    auto sums = http_perform(sums_request);
    std::optional<std::string> error;
    if (!sums) {
        error = request_failure("Node.js checksum client failed: ",
                                "could not fetch Node.js checksums: ", sums.error());
    } else if (sums->body_error) {
        error = "could not read Node.js checksums: " + *sums->body_error;
    } else if (auto digest = expected_digest(sums->body, name); !digest) {
        error = "Node.js checksum is missing";
    } else if (!ascii_iequals(*digest, archive->sha256_hex)) {
        error = "Node.js archive SHA-256 does not match";
    }
    if (error) {
        // Nothing unverified is kept.
        (void)platform::remove_file(archive->path);
        return fail(*error);
    }
    return archive->path;
}

// The programs that unpack the archive: tar and the decompressor it runs, each as found on the
// PATH a child gets (a name not found stays a name: the run then says so).
struct Unpackers {
    std::string tar = "tar";
    std::string xz = "xz";
};

// tar and xz, each judged as it really runs before anything is downloaded.
Result<Unpackers> judged_unpackers() {
    Unpackers unpackers;
    const std::string path = platform::child_path();
    for (std::string* program : {&unpackers.tar, &unpackers.xz}) {
        if (auto found = platform::find_in_path(*program, path)) {
            KAVREL_TRY(check_program_for_running(*found, path));
            *program = found->native();
        }
    }
    return unpackers;
}

// tar's option naming the decompressor it runs. tar splits the option's value into words and
// expands variables in it: every byte that could mean something to it is escaped.
std::string decompressor_option(std::string_view program) {
    std::string option = "--use-compress-program=";
    for (const char c : program) {
        const bool plain = is_ascii_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z') ||
                           std::string_view("/._+-").find(c) != std::string_view::npos;
        if (!plain) {
            option += '\\';
        }
        option += c;
    }
    return option;
}

// Unpacks the archive into a new folder beside `install` and puts it in place of `install` once
// it holds a working Node.js; an earlier install stays until then, and comes back if the swap
// fails half way.
Status unpack_into_place(const NodeProvisionSettings& settings, const Unpackers& unpackers,
                         const fs::path& archive, const fs::path& install) {
    fs::path parent = install.parent_path();
    // Node.js is unpacked, probed and then moved into place here: another account that could
    // change the folder could swap what was probed for programs of its own.
    KAVREL_TRY(make_folder_for_writing(install, parent, "create Node.js folder failed"));
    fs::path staging = parent / (".node-new-" + unique_suffix());
    auto created = platform::create_dir_exclusive(staging);
    if (!created || !*created) {
        return fail("create Node.js folder failed: " + platform::display_path(staging) + ": " +
                    (created ? std::string("the name is taken") : created.error()));
    }
    auto discard = [&](const std::string& error) -> Status {
        (void)platform::remove_all(staging);
        return fail(error);
    };
    InstallerOutputs outputs;
    // tar is handed the very xz that was judged, not left to look for one by name; TAR_OPTIONS,
    // which could name other programs for it to run, is emptied.
    auto unpacked =
        run_installer({.argv = {unpackers.tar, "--extract", decompressor_option(unpackers.xz),
                                "--file", archive.string(), "--directory", staging.string(),
                                "--strip-components=1", "--no-same-owner"},
                       .env = {{"TAR_OPTIONS", ""}}},
                      settings.unpack_timeout, &outputs);
    if (!unpacked) {
        return discard(reports_full_disk(outputs) ? std::string(NODE_DISK_FULL) : unpacked.error());
    }
    NodeProbe fresh = probe_node_folder(staging);
    if (!fresh.node_path || !node_version_ok(fresh.node_version)) {
        return discard("Node.js archive did not unpack a working Node.js 20+");
    }
    if (!fresh.npm_path) {
        return discard("npm was not found after installing Node.js");
    }

    auto existing = platform::metadata(install, /*follow_links=*/false);
    std::optional<fs::path> previous;
    if (!existing || existing->type != platform::FileType::missing) {
        previous = parent / (".node-old-" + unique_suffix());
        if (auto moved = platform::rename(install, *previous); !moved) {
            return discard("install Node.js folder failed: " + platform::display_path(install) +
                           ": " + moved.error());
        }
    }
    if (auto moved = platform::rename(staging, install); !moved) {
        if (previous) {
            (void)platform::rename(*previous, install);
        }
        return discard("install Node.js folder failed: " + platform::display_path(install) + ": " +
                       moved.error());
    }
    if (previous) {
        (void)platform::remove_all(*previous);
    }
    return {};
}

} // namespace

NodeProvisionSettings::NodeProvisionSettings() : dist_origin(NODE_DIST_ORIGIN) {}

std::optional<std::string> lts_release_version(const Json& index) {
    if (!index.is_array()) {
        return std::nullopt;
    }
    for (const Json& entry : index) {
        if (!entry.is_object()) {
            continue;
        }
        auto lts = entry.find("lts");
        auto version = entry.find("version");
        if (lts == entry.end() || lts->is_null() || (lts->is_boolean() && !lts->get<bool>())) {
            continue;
        }
        if (version == entry.end() || !version->is_string()) {
            continue;
        }
        return version->get<std::string>();
    }
    return std::nullopt;
}

bool is_release_version_text(std::string_view text) {
    if (!text.starts_with('v')) {
        return false;
    }
    text.remove_prefix(1);
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < text.size() && is_ascii_digit(text[digits])) {
            ++digits;
        }
        if (digits == 0 || digits > 9) {
            return false;
        }
        text.remove_prefix(digits);
        if (part < 2) {
            if (!text.starts_with('.')) {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

std::optional<std::string> node_architecture(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") {
        return "x64";
    }
    if (machine == "aarch64" || machine == "arm64") {
        return "arm64";
    }
    return std::nullopt;
}

std::string node_archive_name(std::string_view version, std::string_view architecture) {
    return "node-" + std::string(version) + "-linux-" + std::string(architecture) + ".tar.xz";
}

std::optional<std::string> expected_digest(std::string_view checksums, std::string_view file_name) {
    while (!checksums.empty()) {
        auto end = checksums.find('\n');
        std::string_view line = checksums.substr(0, end);
        checksums = end == std::string_view::npos ? std::string_view{} : checksums.substr(end + 1);
        std::string_view pieces[2];
        std::size_t found = 0;
        std::size_t at = 0;
        while (found < 2 && at < line.size()) {
            while (at < line.size() && is_space(line[at])) {
                ++at;
            }
            std::size_t start = at;
            while (at < line.size() && !is_space(line[at])) {
                ++at;
            }
            if (at > start) {
                pieces[found++] = line.substr(start, at - start);
            }
        }
        if (found == 2 && pieces[1] == file_name && pieces[0].size() == 64) {
            return std::string(pieces[0]);
        }
    }
    return std::nullopt;
}

Result<NodeProbe> ensure_node(const NodeProvisionSettings& settings,
                              const std::optional<NodeNeed>& need, PassedTrees* passed) {
    auto ready = [&](const NodeProbe& probe) {
        return node_usable(probe) &&
               (!need || node_version_satisfies(need->range, *probe.node_version) != false);
    };
    std::lock_guard lock(provisioning_lock());
    NodeProbe probe = probe_node(passed);
    if (ready(probe)) {
        return probe;
    }
    // The program's own Node.js folder holds what another account could have put there: nothing
    // of it is run, and nothing is installed over it until the user has looked (also when the
    // Node.js on PATH would do for the program but not for this package).
    if (probe.refused) {
        return fail(*probe.refused);
    }

    std::string machine =
        settings.machine ? *settings.machine : platform::machine_architecture().value_or("unknown");
    auto architecture = node_architecture(machine);
    if (!architecture) {
        return fail("Node.js is not offered for this processor: " + machine);
    }
    auto version = release_to_install(settings);
    if (!version) {
        return fail(version.error());
    }
    if (need && node_version_satisfies(need->range, *version) == false) {
        return fail(need->who + " needs Node.js " + need->range +
                    ", and the current Node.js LTS release (" + *version + ") does not satisfy it");
    }
    auto install = node_install_dir();
    if (!install) {
        return fail("cannot resolve home directory");
    }
    NodeProbe own = probe_node_folder(*install, passed);
    if (!node_usable(own) || "v" + *own.node_version != *version) {
        // tar and xz run as the user on what the site sent.
        auto unpackers = judged_unpackers();
        if (!unpackers) {
            return fail(unpackers.error());
        }
        std::string name = node_archive_name(*version, *architecture);
        auto archive =
            download_archive(settings, settings.dist_origin + "/dist/" + *version + "/", name);
        if (!archive) {
            return fail(archive.error());
        }
        Status placed = unpack_into_place(settings, *unpackers, *archive, *install);
        (void)platform::remove_file(*archive);
        if (!placed) {
            return fail(placed.error());
        }
        // A tree that passed under the folder's name before is not the one there now.
        if (passed != nullptr) {
            passed->clear();
        }
    }

    probe = probe_node(passed);
    if (!node_usable(probe)) {
        if (probe.refused) {
            return fail(*probe.refused);
        }
        return fail(
            "Node.js was installed but is not visible yet. Restart Kavrel Desktop and retry.");
    }
    if (!ready(probe)) {
        // A newer Node.js on PATH that the range refuses (an upper bound): the new one will do.
        if (own = probe_node_folder(*install, passed); ready(own)) {
            return own;
        }
        return fail(need->who + " needs Node.js " + need->range +
                    ", and the Node.js installed here is " + probe.node_version.value_or("none"));
    }
    return probe;
}

} // namespace kavrel::installer
