// Node.js and npm probes on the platform's process layer and the program's search path.
#include "installer/node_probe.h"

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

// Whether `path` names something inside `folder` (compared name by name, as written).
bool in_folder(const fs::path& path, const fs::path& folder) {
    const fs::path inner = path.lexically_normal();
    const fs::path outer = folder.lexically_normal();
    auto at = inner.begin();
    for (const auto& part : outer) {
        if (part.empty()) {
            continue; // a trailing separator
        }
        if (at == inner.end() || *at != part) {
            return false;
        }
        ++at;
    }
    return at != inner.end();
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

NodeProbe probe_node_folder(const fs::path& folder) {
    NodeProbe probe;
    fs::path bin = folder / "bin";
    // Both are judged before either runs: npm runs node's scripts from the folder it lies in.
    for (const auto& program : {bin / "node", bin / "npm"}) {
        if (!platform::is_executable_file(program)) {
            continue;
        }
        if (Status safe = check_program_for_running(program); !safe) {
            return NodeProbe{.refused = safe.error()};
        }
        (program.filename() == "node" ? probe.node_path : probe.npm_path) = program;
    }
    if (probe.node_path) {
        probe.node_version = tool_version(*probe.node_path);
    }
    return probe;
}

bool node_usable(const NodeProbe& probe) {
    return probe.node_path && probe.npm_path && node_version_ok(probe.node_version);
}

NodeProbe probe_node() {
    discovery::augment_path();
    auto own_dir = node_install_dir();
    NodeProbe on_path;
    // What PATH leads into the program's own folder is judged as that folder's own programs are
    // (the user's PATH may name it, and it is one of the folders added to PATH).
    auto look_up = [&](std::string_view name) -> std::optional<fs::path> {
        auto found = discovery::find_on_path(name);
        if (found && own_dir && in_folder(*found, *own_dir)) {
            if (Status safe = check_program_for_running(*found); !safe && !on_path.refused) {
                on_path.refused = safe.error();
            }
        }
        return found;
    };
    on_path.node_path = look_up("node");
    on_path.npm_path = look_up("npm");
    if (on_path.refused) {
        on_path.node_path.reset();
        on_path.npm_path.reset();
    }
    if (on_path.node_path) {
        on_path.node_version = tool_version(*on_path.node_path);
    }
    if (!own_dir || (on_path.node_path && *on_path.node_path == *own_dir / "bin" / "node")) {
        return on_path;
    }
    NodeProbe own = probe_node_folder(*own_dir);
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

std::map<std::string, std::string> node_tools_environment(const NodeProbe& probe) {
    if (!probe.node_path || discovery::find_on_path("node") == probe.node_path) {
        return {};
    }
    return {{"PATH", discovery::path_value_with_first(platform::env_get("PATH").value_or(""),
                                                      probe.node_path->parent_path().native())}};
}

RuntimeStatus runtime_status() {
    NodeProbe probe = probe_node();
    RuntimeStatus status;
    status.node_version = probe.node_version;
    if (probe.npm_path) {
        status.npm_version = tool_version(*probe.npm_path, node_tools_environment(probe));
    }
    status.ok = node_version_ok(status.node_version) && status.npm_version.has_value();
    // The refusal says why there is no usable runtime; beside a usable one it changes nothing.
    if (!status.ok) {
        status.refused = probe.refused;
    }
    return status;
}

} // namespace kavrel::installer
