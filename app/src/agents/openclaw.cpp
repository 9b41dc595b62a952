// OpenClaw: the provider entry's connection members and the agents' primary model. Unlike Pi's,
// the provider entry is not replaced whole: members the user added to it stay.
#include "agents/openclaw.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

// The variable trimmed, when anything is left.
std::optional<std::string> trimmed_env(std::string_view name) {
    auto value = platform::env_get(name);
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed(trim_unicode_space(*value));
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

bool names_home(const std::string& value) {
    return value == "~" || value.starts_with("~/");
}

} // namespace

// OpenClaw's own rule (its config-path resolution): OPENCLAW_CONFIG_PATH names the file,
// OPENCLAW_STATE_DIR the folder that holds it, OPENCLAW_HOME the home that holds ".openclaw"; a
// leading "~" in them is the home.
Result<fs::path> openclaw_config_path() {
    std::optional<fs::path> home = platform::home_dir();
    auto resolve = [&](const std::string& value) -> Result<fs::path> {
        if (!names_home(value)) {
            return fs::path(value);
        }
        if (!home) {
            return fail("cannot resolve home directory");
        }
        return value.size() > 2 ? *home / value.substr(2) : *home;
    };
    if (auto value = trimmed_env("OPENCLAW_HOME")) {
        KAVREL_TRY_ASSIGN(openclaw_home, resolve(*value));
        home = openclaw_home;
    }
    if (auto file = trimmed_env("OPENCLAW_CONFIG_PATH")) {
        return resolve(*file);
    }
    if (auto state = trimmed_env("OPENCLAW_STATE_DIR")) {
        KAVREL_TRY_ASSIGN(dir, resolve(*state));
        return dir / "openclaw.json";
    }
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".openclaw" / "openclaw.json";
}

Result<std::vector<fs::path>> openclaw_config_files() {
    return single_file(openclaw_config_path());
}

namespace {

// The service as the provider and the first model as the default model of OpenClaw's document.
Status point_at_service(Json& doc, const Models& models, const std::string& api_key) {
    KAVREL_TRY_ASSIGN(section,
                      json_object_member(doc, "models", "OpenClaw models must be an object"));
    // The merge mode keeps OpenClaw's built-in providers beside this one; a mode the user chose
    // stays.
    if (!section->contains("mode")) {
        (*section)["mode"] = "merge";
    }
    KAVREL_TRY_ASSIGN(providers, json_object_member(*section, "providers",
                                                    "OpenClaw models.providers must be an object"));
    KAVREL_TRY_ASSIGN(entry, json_object_member(*providers, PROVIDER_ID,
                                                "OpenClaw kavrelon provider must be an object"));
    (*entry)["baseUrl"] = service_api_base();
    (*entry)["apiKey"] = api_key;
    (*entry)["api"] =
        uses_anthropic_protocol(models.front()) ? "anthropic-messages" : "openai-completions";
    (*entry)["models"] = id_name_model_entries(models);

    KAVREL_TRY_ASSIGN(agents,
                      json_object_member(doc, "agents", "OpenClaw agents must be an object"));
    KAVREL_TRY_ASSIGN(defaults, json_object_member(*agents, "defaults",
                                                   "OpenClaw agents.defaults must be an object"));
    KAVREL_TRY_ASSIGN(
        model,
        json_object_member(*defaults, "model", "OpenClaw agents.defaults.model must be an object"));
    (*model)["primary"] = std::string(PROVIDER_ID) + "/" + models.front();
    return {};
}

} // namespace

Status edit_openclaw(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run) {
    KAVREL_TRY_ASSIGN(doc, read_json_document(run, files[0], JsonFlavor::json5, "JSON5",
                                              SHAPE_MUST_CONTAIN_OBJECT));
    KAVREL_TRY(in_file(files[0], point_at_service(doc, input.models, input.api_key)));
    stage_write(run, files[0], write_pretty_json(doc));
    return {};
}

Result<ConfigureResult> configure_openclaw(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    return configure_with_key("openclaw", models, api_key);
}

} // namespace kavrel
