// The agent table and the run around every agent's edit step.
#include "agents/agent_table.h"

#include <algorithm>
#include <utility>

#include "agents/claude_code.h"
#include "agents/claude_desktop.h"
#include "agents/codebuddy.h"
#include "agents/codex.h"
#include "agents/gemini_cli.h"
#include "agents/grok_build.h"
#include "agents/hermes.h"
#include "agents/kimi_code.h"
#include "agents/minimax_code.h"
#include "agents/oh_my_pi.h"
#include "agents/openclaw.h"
#include "agents/opencode.h"
#include "agents/pi.h"
#include "discovery/cli_finders.h"
#include "discovery/desktop_apps.h"
#include "discovery/search_path.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

constexpr std::string_view ANTHROPIC[] = {"anthropic"};
constexpr std::string_view OPENAI_RESPONSES[] = {"openai-responses"};
constexpr std::string_view OPENAI_CHAT[] = {"openai-chat"};
constexpr std::string_view GEMINI[] = {"gemini"};
constexpr std::string_view ANTHROPIC_OR_OPENAI_CHAT[] = {"anthropic", "openai-chat"};

// One row per agent, in the order of the agent ids; `listed_at` orders the detected list.
constexpr AgentRow AGENTS[] = {
    {.id = "claude-code",
     .name = "Claude Code",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC,
     .config_files = claude_code_config_files,
     .other_files = claude_code_other_files,
     .edit = edit_claude_code,
     .success_message = "Restart Claude Code (or start a new session) to use the new gateway.",
     .after_write = claude_code_after_write,
     .status = detect_claude_code,
     .listed_at = 0},
    {.id = "claude-desktop",
     .name = "Claude Desktop",
     .kind = "desktop",
     .uses_gateway = true,
     .protocols = ANTHROPIC,
     .config_files = claude_desktop_config_files,
     .edit = edit_claude_desktop,
     .success_message = "Kavrel Desktop must stay running while Claude Desktop uses the local "
                        "gateway. Quit and reopen Claude Desktop.",
     .prepare = claude_desktop_prepare,
     .status = detect_claude_desktop,
     .configured_models = claude_desktop_configured_models,
     .listed_at = 11},
    {.id = "codex",
     .name = "Codex",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = OPENAI_RESPONSES,
     .config_files = codex_config_files,
     .other_files = codex_other_files,
     .edit = edit_codex,
     .success_message = "Restart Codex to use the new gateway.",
     .program_found = [] { return discovery::find_codex_cli() || discovery::find_codex_desktop(); },
     .listed_at = 1},
    {.id = "gemini-cli",
     .name = "Gemini CLI",
     .kind = "cli",
     .uses_gateway = true,
     .protocols = GEMINI,
     .single_model = true,
     .config_files = gemini_cli_config_files,
     .edit = edit_gemini_cli,
     .success_message = "Kavrel Desktop must stay running while Gemini CLI uses the local gateway. "
                        "Start a new Gemini CLI session.",
     .program_found = [] { return discovery::find_on_path("gemini").has_value(); },
     .configured_models = gemini_cli_configured_models,
     .listed_at = 12},
    {.id = "grok-build",
     .name = "Grok Build",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = OPENAI_RESPONSES,
     .single_model = true,
     .config_files = grok_build_config_files,
     .edit = edit_grok_build,
     .success_message = "Restart Grok Build to use the new gateway.",
     .program_found = [] { return platform::find_executable("grok").has_value(); },
     .listed_at = 2},
    {.id = "kimi-code",
     .name = "Kimi Code",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = kimi_code_config_files,
     .edit = edit_kimi_code,
     .success_message = "Restart Kimi Code to use the new provider.",
     .program_found = [] { return platform::find_executable("kimi").has_value(); },
     .listed_at = 8},
    {.id = "hermes",
     .name = "Hermes Agent",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = hermes_config_files,
     .edit = edit_hermes,
     .success_message = "Restart Hermes to use the new provider.",
     .program_found = [] { return platform::find_executable("hermes").has_value(); },
     .listed_at = 5},
    {.id = "minimax-code",
     .name = "MiniMax Code",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = minimax_code_config_files,
     .edit = edit_minimax_code,
     .success_message = "Restart MiniMax Code to use the new provider.",
     .prepare = minimax_code_prepare,
     .program_found =
         [] {
             return platform::find_executable("mcode").has_value() ||
                    platform::find_executable("minimax").has_value();
         },
     .listed_at = 7},
    {.id = "opencode",
     .name = "OpenCode",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = OPENAI_CHAT,
     .config_files = opencode_config_files,
     .edit = edit_opencode,
     .success_message = "Restart OpenCode to use the new gateway.",
     .program_found = [] { return discovery::find_on_path("opencode").has_value(); },
     .listed_at = 3},
    {.id = "openclaw",
     .name = "OpenClaw",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = openclaw_config_files,
     .edit = edit_openclaw,
     .success_message = "Restart OpenClaw (or its gateway) to use the new provider.",
     .program_found = [] { return discovery::find_on_path("openclaw").has_value(); },
     .listed_at = 4},
    {.id = "oh-my-pi",
     .name = "Oh My Pi",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = oh_my_pi_config_files,
     .edit = edit_oh_my_pi,
     .success_message = "Restart Oh My Pi to use the new provider.",
     .prepare = oh_my_pi_prepare,
     .status = detect_oh_my_pi,
     .listed_at = 9},
    {.id = "pi",
     .name = "Pi",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = ANTHROPIC_OR_OPENAI_CHAT,
     .config_files = pi_config_files,
     .edit = edit_pi,
     .success_message = "Restart Pi to use the new provider.",
     .program_found = [] { return discovery::find_on_path("pi").has_value(); },
     .listed_at = 6},
    {.id = "codebuddy",
     .name = "CodeBuddy",
     .kind = "cli",
     .uses_gateway = false,
     .protocols = OPENAI_CHAT,
     .config_files = codebuddy_config_files,
     .edit = edit_codebuddy,
     .success_message =
         "Restart CodeBuddy to apply the Kavrel model and skip CodeBuddy's own login prompt.",
     .program_found = [] { return discovery::find_on_path("codebuddy").has_value(); },
     .restart_required = false,
     .listed_at = 10},
};

static_assert(std::size(AGENTS) == AGENT_COUNT);

template <std::size_t... I>
constexpr std::array<std::string_view, AGENT_COUNT> ids_of(std::index_sequence<I...>) {
    return {AGENTS[I].id...};
}

AgentStatus blank_status(const AgentRow& row) {
    AgentStatus status{
        .id = std::string(row.id), .name = std::string(row.name), .kind = std::string(row.kind)};
    status.restart_required = row.restart_required;
    return status;
}

// The standard status rule (see AgentRow::status).
AgentStatus standard_status(const AgentRow& row) {
    AgentStatus status = blank_status(row);
    if (auto files = row.config_files(); files && !files->empty()) {
        const fs::path& file = files->front();
        auto folder = platform::metadata(file.parent_path(), /*follow_links=*/true);
        status.installed = folder && folder->type != platform::FileType::missing;
        status.config_path = path_text(file);
        const std::string needle =
            row.uses_gateway ? "127.0.0.1:" + std::to_string(GATEWAY_PORT) : service_host();
        auto text = read_agent_file(file);
        status.configured = text && *text && (*text)->find(needle) != std::string::npos;
    }
    if (!status.installed && row.program_found != nullptr) {
        status.installed = row.program_found();
    }
    return status;
}

const AgentRow& row_of(std::string_view id) {
    const AgentRow* row = find_agent(id);
    // Every caller names one of the table's own ids.
    return row != nullptr ? *row : AGENTS[0];
}

} // namespace

const std::array<std::string_view, AGENT_COUNT> AGENT_IDS =
    ids_of(std::make_index_sequence<AGENT_COUNT>());

std::span<const AgentRow> agent_table() {
    return AGENTS;
}

const AgentRow* find_agent(std::string_view id) {
    for (const auto& row : AGENTS) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

Result<ConfigureResult> run_configure(const AgentRow& row, const ConfigureInput& input,
                                      const AtomicWriteHooks& hooks) {
    KAVREL_TRY_ASSIGN(files, row.config_files());
    RunGuard guard;
    if (row.prepare != nullptr) {
        KAVREL_TRY_ASSIGN(held, row.prepare(files));
        guard = std::move(held);
    }
    // What killed runs left beside every file a run writes goes first, its unique bytes into the
    // backups (before this run's own copies, which are newer). Files that cannot be listed keep
    // their leftovers for a later run.
    std::vector<fs::path> written = files;
    if (row.other_files != nullptr) {
        if (auto others = row.other_files()) {
            written.insert(written.end(), others->begin(), others->end());
        }
    }
    clear_leftovers(row.id, written);
    ConfigureRun run{.agent_id = std::string(row.id)};
    KAVREL_TRY(edit_and_write(
        run,
        [&](ConfigureRun& attempt) -> Status {
            // Every file is read and backed up before the edit step looks at any of them.
            KAVREL_TRY(read_and_back_up_all(attempt, files));
            return row.edit(input, files, attempt);
        },
        hooks));
    ConfigureResult result = finish_run(run, std::string(row.success_message));
    if (row.after_write != nullptr) {
        if (auto note = row.after_write(hooks)) {
            result.message += " " + note->text;
            result.warnings.push_back(std::move(*note));
        }
    }
    return result;
}

Result<ConfigureResult> configure_with_key(std::string_view id, const Models& models,
                                           const std::string& api_key) {
    const std::string no_token;
    return run_configure(row_of(id), {.models = models,
                                      .api_key = api_key,
                                      .gateway_port = GATEWAY_PORT,
                                      .gateway_token = no_token});
}

Result<ConfigureResult> configure_with_gateway(std::string_view id, const Models& models,
                                               std::uint16_t port, const std::string& token) {
    const std::string no_key;
    return run_configure(
        row_of(id),
        {.models = models, .api_key = no_key, .gateway_port = port, .gateway_token = token});
}

AgentStatus agent_status(std::string_view id) {
    const AgentRow& row = row_of(id);
    return row.status != nullptr ? row.status() : standard_status(row);
}

AgentStatus empty_status(std::string_view id) {
    return blank_status(row_of(id));
}

std::vector<AgentStatus> detect_agents() {
    std::vector<const AgentRow*> rows;
    for (const auto& row : AGENTS) {
        rows.push_back(&row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const AgentRow* a, const AgentRow* b) { return a->listed_at < b->listed_at; });
    std::vector<AgentStatus> statuses;
    statuses.reserve(rows.size());
    for (const AgentRow* row : rows) {
        statuses.push_back(row->status != nullptr ? row->status() : standard_status(*row));
    }
    return statuses;
}

} // namespace kavrel
