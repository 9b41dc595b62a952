// Claude Code: the service written into the env block of settings.json, onboarding marked done.
#include "agents/claude_code.h"

#include <array>

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/json_document.h"
#include "discovery/cli_finders.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* CLAUDE_CODE_ID = "claude-code";

// The variable's value when it is set and not empty.
std::optional<std::string> config_dir_override() {
    auto value = platform::env_get("CLAUDE_CONFIG_DIR");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

struct ModelSlot {
    const char* model_key;
    const char* name_key; // nullptr for the first slot, which has no _NAME member
};

// Slots 1 to 5 of Claude Code's model choices; slot N takes model N, or the first model when fewer
// were chosen.
constexpr std::array<ModelSlot, 5> FIXED_SLOTS = {{
    {"ANTHROPIC_MODEL", nullptr},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"},
}};

static_assert(FIXED_SLOTS.size() + 1 == CLAUDE_CODE_MODEL_SLOTS);

// The sixth slot, filled only when at least six models were chosen; the last two members belong
// to the user and are kept then, and dropped with the slot otherwise.
constexpr std::array<const char*, 4> CUSTOM_OPTION_KEYS = {
    "ANTHROPIC_CUSTOM_MODEL_OPTION",
    "ANTHROPIC_CUSTOM_MODEL_OPTION_NAME",
    "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION",
    "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES",
};

void apply_models(Json& env, const std::vector<std::string>& models) {
    for (std::size_t slot = 0; slot < FIXED_SLOTS.size(); ++slot) {
        const std::string& model = slot < models.size() ? models[slot] : models.front();
        env[FIXED_SLOTS[slot].model_key] = model;
        if (FIXED_SLOTS[slot].name_key != nullptr) {
            env[FIXED_SLOTS[slot].name_key] = model;
        }
    }
    if (models.size() >= CLAUDE_CODE_MODEL_SLOTS) {
        env[CUSTOM_OPTION_KEYS[0]] = models[CLAUDE_CODE_MODEL_SLOTS - 1];
        env[CUSTOM_OPTION_KEYS[1]] = models[CLAUDE_CODE_MODEL_SLOTS - 1];
    } else {
        for (const char* key : CUSTOM_OPTION_KEYS) {
            env.erase(key);
        }
    }
}

} // namespace

Result<fs::path> claude_config_dir() {
    if (auto dir = config_dir_override()) {
        return fs::path(*dir);
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".claude";
}

Result<fs::path> claude_json_path() {
    if (auto dir = config_dir_override()) {
        return fs::path(*dir) / ".claude.json";
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".claude.json";
}

namespace claude_code {

Result<Json> read_settings_object(ConfigureRun& run, const fs::path& path) {
    return read_json_document(run, path, JsonFlavor::strict_strip_bom, "JSON",
                              SHAPE_NOT_OBJECT_REFUSING);
}

Status mark_onboarding_complete(ConfigureRun& run, const fs::path& path,
                                const AtomicWriteHooks& hooks) {
    // Claude Code rewrites this file while it runs: the edit is made again from a fresh read when
    // it changed meanwhile. Without a copy of the old file there would be no way back to it, so a
    // failed backup leaves the file alone.
    return edit_and_write(
        run,
        [&](ConfigureRun& attempt) -> Status {
            KAVREL_TRY_ASSIGN(object, read_settings_object(attempt, path));
            object["hasCompletedOnboarding"] = true;
            stage_write(attempt, path, write_pretty_json(object));
            return {};
        },
        hooks);
}

} // namespace claude_code

Result<std::vector<fs::path>> claude_code_config_files() {
    KAVREL_TRY_ASSIGN(dir, claude_config_dir());
    return std::vector<fs::path>{dir / "settings.json"};
}

Result<std::vector<fs::path>> claude_code_other_files() {
    return single_file(claude_json_path());
}

Status edit_claude_code(const ConfigureInput& input, std::span<const fs::path> files,
                        ConfigureRun& run) {
    KAVREL_TRY_ASSIGN(settings, claude_code::read_settings_object(run, files[0]));
    KAVREL_TRY_ASSIGN(env, in_file(files[0], json_object_member(settings, "env",
                                                                "Claude settings env must be an "
                                                                "object")));
    // Empty rather than absent: an ANTHROPIC_API_KEY exported in the user's shell would otherwise
    // be sent beside the service's token, handing the user's own Anthropic key to the service.
    (*env)["ANTHROPIC_API_KEY"] = "";
    (*env)["ANTHROPIC_AUTH_TOKEN"] = input.api_key;
    (*env)["ANTHROPIC_BASE_URL"] = SERVICE_ORIGIN;
    apply_models(*env, input.models);
    stage_write(run, files[0], write_pretty_json(settings));
    return {};
}

std::optional<ConfigureWarning> claude_code_after_write(const AtomicWriteHooks& hooks) {
    // The onboarding flag is a convenience: its failure is a warning of the result, never fatal.
    if (auto onboarding = claude_json_path()) {
        ConfigureRun run{.agent_id = CLAUDE_CODE_ID};
        if (auto marked = claude_code::mark_onboarding_complete(run, *onboarding, hooks); !marked) {
            return step_not_done("onboardingNotUpdated",
                                 "Onboarding was not updated: ", *onboarding, marked.error(), run);
        }
    }
    return std::nullopt;
}

Result<ConfigureResult> configure_claude_code(const std::vector<std::string>& models,
                                              const std::string& api_key) {
    return configure_with_key("claude-code", models, api_key);
}

AgentStatus detect_claude_code() {
    AgentStatus status = empty_status("claude-code");
    auto dir = claude_config_dir();
    if (dir) {
        fs::path settings_path = *dir / "settings.json";
        status.config_path = path_text(settings_path);
        auto text = read_agent_file(settings_path);
        status.configured = text && *text && mentions_service_host(**text);
        auto meta = platform::metadata(*dir, false);
        status.installed = meta && meta->type != platform::FileType::missing;
    }
    if (!status.installed) {
        status.installed = discovery::find_claude_cli().has_value();
    }
    return status;
}

} // namespace kavrel
