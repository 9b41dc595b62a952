// Node.js and npm probes on the platform's process layer and the program's search path.
#include "installer/node_probe.h"

#include <charconv>
#include <tuple>

#include "installer/search_path.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_version_char(char c) {
    return is_identifier_char(c) || c == '.';
}

// A decimal number without leading zeros that fits 64 bits.
std::optional<unsigned long long> numeric_identifier(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Dot-separated identifiers of letters, digits and "-", none empty; for a pre-release, numeric
// ones without leading zeros.
bool valid_identifiers(std::string_view text, bool pre_release) {
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        if (part.empty()) {
            return false;
        }
        bool numeric = true;
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return false;
            }
            numeric = numeric && is_ascii_digit(c);
        }
        if (pre_release && numeric && part.size() > 1 && part.front() == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

struct ParsedVersion {
    ReleaseVersion release;
    bool pre_release = false;
};

std::optional<ParsedVersion> parse_semantic_version(std::string_view text) {
    ParsedVersion parsed;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(text.substr(dash + 1), true)) {
            return std::nullopt;
        }
        parsed.pre_release = true;
        text = text.substr(0, dash);
    }
    unsigned long long* fields[] = {&parsed.release.major, &parsed.release.minor,
                                    &parsed.release.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        auto number = numeric_identifier(text.substr(0, dot));
        if (!number) {
            return std::nullopt;
        }
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return parsed;
}

std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return text;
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
    return version_token(platform::to_valid_utf8(run->stdout_data) +
                         platform::to_valid_utf8(run->stderr_data));
}

bool node_version_ok(const std::optional<std::string>& text) {
    auto parsed =
        parse_semantic_version(without_leading_v(trim_unicode_space(text.value_or(std::string()))));
    if (!parsed) {
        return false;
    }
    const auto& v = parsed->release;
    auto found = std::tie(v.major, v.minor, v.patch);
    auto least = std::tie(NODE_MIN_VERSION.major, NODE_MIN_VERSION.minor, NODE_MIN_VERSION.patch);
    return found > least || (found == least && !parsed->pre_release);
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
    if (platform::is_executable_file(bin / "node")) {
        probe.node_path = bin / "node";
        probe.node_version = tool_version(*probe.node_path);
    }
    if (platform::is_executable_file(bin / "npm")) {
        probe.npm_path = bin / "npm";
    }
    return probe;
}

bool node_usable(const NodeProbe& probe) {
    return probe.node_path && probe.npm_path && node_version_ok(probe.node_version);
}

NodeProbe probe_node() {
    augment_path();
    NodeProbe on_path;
    on_path.node_path = find_on_path("node");
    on_path.npm_path = find_on_path("npm");
    if (on_path.node_path) {
        on_path.node_version = tool_version(*on_path.node_path);
    }
    if (node_usable(on_path)) {
        return on_path;
    }
    if (auto own = node_install_dir()) {
        if (auto probe = probe_node_folder(*own); node_usable(probe)) {
            return probe;
        }
    }
    return on_path;
}

std::map<std::string, std::string> npm_environment(const NodeProbe& probe) {
    if (!probe.node_path) {
        return {};
    }
    std::string path = probe.node_path->parent_path().string();
    if (auto current = platform::env_get("PATH"); current && !current->empty()) {
        path += ":" + *current;
    }
    return {{"PATH", path}};
}

RuntimeStatus runtime_status() {
    NodeProbe probe = probe_node();
    RuntimeStatus status;
    status.node_version = probe.node_version;
    if (probe.npm_path) {
        status.npm_version = tool_version(*probe.npm_path, npm_environment(probe));
    }
    status.ok = node_version_ok(status.node_version) && status.npm_version.has_value();
    return status;
}

} // namespace kavrel::installer
