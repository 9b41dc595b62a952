// Agent detection: the status probes of agent configuration, and one rule for the six agents
// whose configurators have none.
#include "installer/detect.h"

#include <filesystem>
#include <functional>
#include <string>

#include "agents/claude_code.h"
#include "agents/claude_desktop.h"
#include "agents/codebuddy.h"
#include "agents/codex.h"
#include "agents/documents.h"
#include "agents/gemini_cli.h"
#include "agents/grok_build.h"
#include "agents/hermes.h"
#include "agents/kimi.h"
#include "agents/minimax.h"
#include "agents/oh_my_pi.h"
#include "agents/openclaw.h"
#include "agents/opencode.h"
#include "agents/pi.h"
#include "installer/cli_finders.h"
#include "installer/desktop_apps.h"
#include "installer/search_path.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// One agent decided here. `location` gives its folder (or, with `location_is_file`, its
// configuration file); the configuration file is `config_file` in that folder.
struct DetectionRule {
    const char* id;
    const char* name;
    Result<fs::path> (*location)();
    bool location_is_file;
    const char* config_file; // unused when the location is the file itself
    std::function<bool()> fallback;
    std::string needle;
    bool restart_required = true;
};

bool path_exists(const fs::path& path) {
    auto meta = platform::metadata(path, /*follow_links=*/true);
    return meta && meta->type != platform::FileType::missing;
}

bool on_path(const char* name) {
    return find_on_path(name).has_value();
}

// Whether the file exists and is UTF-8 text holding the needle, byte for byte.
bool file_mentions(const fs::path& path, std::string_view needle) {
    auto text = read_agent_file(path);
    return text && *text && (*text)->find(needle) != std::string::npos;
}

AgentStatus apply(const DetectionRule& rule) {
    AgentStatus status{.id = rule.id, .name = rule.name, .kind = "cli"};
    status.restart_required = rule.restart_required;
    auto location = rule.location();
    if (location) {
        fs::path folder = rule.location_is_file ? location->parent_path() : *location;
        fs::path file = rule.location_is_file ? *location : *location / rule.config_file;
        status.installed = !folder.empty() && path_exists(folder);
        status.config_path = path_text(file);
        status.configured = file_mentions(file, rule.needle);
    }
    if (!status.installed) {
        status.installed = rule.fallback();
    }
    return status;
}

std::string gateway_address() {
    return "127.0.0.1:" + std::to_string(GATEWAY_PORT);
}

} // namespace

std::vector<AgentStatus> detect_all_agents() {
    const std::string host = service_host();
    const DetectionRule codex{
        "codex", "Codex",       codex_home_dir,
        false,   "config.toml", [] { return find_codex_cli() || find_codex_desktop(); },
        host};
    const DetectionRule opencode{"opencode", "OpenCode", opencode_config_path,
                                 true,       nullptr,    [] { return on_path("opencode"); },
                                 host};
    const DetectionRule openclaw{"openclaw", "OpenClaw", openclaw_config_path,
                                 true,       nullptr,    [] { return on_path("openclaw"); },
                                 host};
    const DetectionRule pi{
        "pi", "Pi", pi_agent_dir, false, "models.json", [] { return on_path("pi"); }, host};
    const DetectionRule codebuddy{"codebuddy",
                                  "CodeBuddy",
                                  codebuddy_config_dir,
                                  false,
                                  "models.json",
                                  [] { return on_path("codebuddy"); },
                                  host,
                                  /*restart_required=*/false};
    const DetectionRule gemini{"gemini-cli",
                               "Gemini CLI",
                               gemini_config_dir,
                               false,
                               ".env",
                               [] { return on_path("gemini"); },
                               gateway_address()};

    std::vector<AgentStatus> agents;
    agents.reserve(13);
    agents.push_back(detect_claude_code());
    agents.push_back(apply(codex));
    agents.push_back(detect_grok_build());
    agents.push_back(apply(opencode));
    agents.push_back(apply(openclaw));
    agents.push_back(detect_hermes());
    agents.push_back(apply(pi));
    agents.push_back(detect_minimax_code());
    agents.push_back(detect_kimi_code());
    agents.push_back(detect_oh_my_pi());
    agents.push_back(apply(codebuddy));
    agents.push_back(detect_claude_desktop());
    agents.push_back(apply(gemini));
    return agents;
}

} // namespace kavrel::installer
