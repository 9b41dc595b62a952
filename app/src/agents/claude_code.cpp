// Claude Code: the service written into the env block of settings.json, onboarding marked done.
#include "agents/claude_code.h"

#include <array>

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/json_document.h"
#include "installer/cli_finders.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "claude-code";
constexpr const char* SUCCESS_MESSAGE =
    "Restart Claude Code (or start a new session) to use the new gateway.";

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
    if (models.size() >= 6) {
        env[CUSTOM_OPTION_KEYS[0]] = models[5];
        env[CUSTOM_OPTION_KEYS[1]] = models[5];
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

Result<Json> read_settings_object(const fs::path& path) {
    return read_json_document(path, JsonFlavor::strict_strip_bom, "JSON",
                              SHAPE_NOT_OBJECT_REFUSING);
}

Status mark_onboarding_complete(const fs::path& path) {
    auto object = read_settings_object(path);
    if (!object) {
        return fail(object.error());
    }
    (*object)["hasCompletedOnboarding"] = true;
    std::string text = write_pretty_json(*object);
    // Without a copy of the old file there would be no way back to it, so a failed backup
    // leaves the file alone.
    if (auto backup = backup_file(AGENT_ID, path); !backup) {
        return fail("backup of " + path_text(path) + " failed: " + backup.error());
    }
    return atomic_write(path, text);
}

} // namespace claude_code

Result<ConfigureResult> configure_claude_code(const std::vector<std::string>& models,
                                              const std::string& api_key) {
    auto dir = claude_config_dir();
    if (!dir) {
        return fail(dir.error());
    }
    fs::path settings_path = *dir / "settings.json";
    ConfigureRun run{.agent_id = AGENT_ID};
    KAVREL_TRY(backup_before_read(run, settings_path));
    auto settings = claude_code::read_settings_object(settings_path);
    if (!settings) {
        return fail(settings.error());
    }
    auto env = json_object_member(*settings, "env", "Claude settings env must be an object");
    if (!env) {
        return fail(env.error());
    }
    // Empty rather than absent: an ANTHROPIC_API_KEY exported in the user's shell would otherwise
    // be sent beside the service's token, handing the user's own Anthropic key to the service.
    (**env)["ANTHROPIC_API_KEY"] = "";
    (**env)["ANTHROPIC_AUTH_TOKEN"] = api_key;
    (**env)["ANTHROPIC_BASE_URL"] = SERVICE_ORIGIN;
    apply_models(**env, models);
    KAVREL_TRY(atomic_write(settings_path, write_pretty_json(*settings)));

    // The onboarding flag is a convenience: its failure is told in the message, never fatal.
    ConfigureResult result = finish_run(run, SUCCESS_MESSAGE);
    if (auto onboarding = claude_json_path()) {
        if (auto marked = claude_code::mark_onboarding_complete(*onboarding); !marked) {
            result.message += " Onboarding was not updated: " + marked.error();
        }
    }
    return result;
}

AgentStatus detect_claude_code() {
    AgentStatus status{.id = AGENT_ID, .name = "Claude Code", .kind = "cli"};
    status.restart_required = true;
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
        status.installed = installer::find_claude_cli().has_value();
    }
    return status;
}

} // namespace kavrel
