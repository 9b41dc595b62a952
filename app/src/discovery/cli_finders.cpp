// Finders of the agents' command-line tools.
#include "discovery/cli_finders.h"

#include <array>
#include <string>
#include <vector>

#include "discovery/desktop_apps.h"
#include "discovery/search_path.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::discovery {
namespace {

namespace fs = std::filesystem;

struct CliNames {
    std::string_view agent_id;
    std::array<std::string_view, 2> names;
    std::size_t count;
};

// One row per agent with a command-line tool (every agent of the agent table but Claude Desktop;
// a test holds the two against each other).
constexpr CliNames CLI_NAMES[] = {
    {"claude-code", {"claude"}, 1},
    {"codex", {"codex"}, 1},
    {"gemini-cli", {"gemini"}, 1},
    {"grok-build", {"grok"}, 1},
    {"kimi-code", {"kimi"}, 1},
    {"hermes", {"hermes"}, 1},
    {"minimax-code", {"mcode", "minimax"}, 2},
    {"opencode", {"opencode"}, 1},
    {"openclaw", {"openclaw"}, 1},
    {"oh-my-pi", {"omp"}, 1},
    {"pi", {"pi"}, 1},
    {"codebuddy", {"codebuddy"}, 1},
};

bool has_mark(const fs::path& path, std::span<const std::string_view> marks) {
    std::string text = ascii_lower(platform::display_path(path));
    for (auto mark : marks) {
        if (text.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The fixed install places first (never tested against the marks), then the name on PATH unless
// the hit lies in the desktop app; a refused hit ends the search.
std::optional<fs::path> find_vendor_cli(std::string_view name, std::string_view own_folder,
                                        const DesktopAppProfile& app) {
    augment_path();
    std::vector<fs::path> candidates;
    if (auto home = platform::home_dir()) {
        for (std::string_view folder :
             {std::string_view(".local/bin"), own_folder, std::string_view(".npm-global/bin"),
              std::string_view(".npm/bin")}) {
            candidates.push_back(*home / folder / name);
        }
    }
    if (auto roaming = platform::roaming_app_data_dir()) {
        candidates.push_back(*roaming / "npm" / name);
    }
    for (const auto& candidate : candidates) {
        if (platform::is_executable_file(candidate)) {
            return candidate;
        }
    }
    auto found = find_on_path(name);
    if (!found || has_mark(*found, app.marks)) {
        return std::nullopt;
    }
    return found;
}

} // namespace

std::optional<std::span<const std::string_view>> cli_names_for_agent(std::string_view agent_id) {
    for (const auto& row : CLI_NAMES) {
        if (row.agent_id == agent_id) {
            return std::span<const std::string_view>(row.names.data(), row.count);
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_agent_cli(std::string_view agent_id, std::string_view name) {
    if (agent_id == "codex") {
        return find_codex_cli();
    }
    if (agent_id == "claude-code") {
        return find_claude_cli();
    }
    augment_path();
    return find_on_path(name);
}

std::optional<fs::path> find_codex_cli() {
    return find_vendor_cli("codex", ".codex/bin", CODEX_DESKTOP_APP);
}

std::optional<fs::path> find_claude_cli() {
    return find_vendor_cli("claude", ".claude/local", CLAUDE_DESKTOP_APP);
}

} // namespace kavrel::discovery
