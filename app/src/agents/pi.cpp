// Pi: provider entry in models.json, default provider and model in settings.json, written
// together (both or neither).
#include "agents/pi.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

// Pi's Anthropic client appends "/v1/messages" to the base URL itself, so the base stops short of
// the service's "/api/v1" for the request to land on its Messages endpoint.
std::string anthropic_base_url() {
    return std::string(SERVICE_ORIGIN) + "/api";
}

} // namespace

Result<fs::path> pi_agent_dir() {
    auto value = platform::env_get("PI_CODING_AGENT_DIR");
    if (value && !value->empty()) {
        fs::path dir(*value);
        if (!dir.is_absolute()) {
            return fail("PI_CODING_AGENT_DIR must be an absolute directory");
        }
        return dir;
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".pi" / "agent";
}

namespace pi {

Result<Json> read_json5_object(ConfigureRun& run, const fs::path& path) {
    return read_json_document(run, path, JsonFlavor::json5, "JSON/JSON5",
                              SHAPE_MUST_CONTAIN_OBJECT);
}

} // namespace pi

Result<std::vector<fs::path>> pi_config_files() {
    KAVREL_TRY_ASSIGN(dir, pi_agent_dir());
    return std::vector<fs::path>{dir / "models.json", dir / "settings.json"};
}

Status edit_pi(const ConfigureInput& input, std::span<const fs::path> files, ConfigureRun& run) {
    const Models& models = input.models;
    const fs::path& models_path = files[0];
    const fs::path& settings_path = files[1];
    KAVREL_TRY_ASSIGN(models_doc, pi::read_json5_object(run, models_path));
    KAVREL_TRY_ASSIGN(providers,
                      in_file(models_path, json_object_member(models_doc, "providers",
                                                              "providers must be an object")));
    const bool anthropic = uses_anthropic_protocol(models.front());
    (*providers)[PROVIDER_ID] = Json{
        {"api", anthropic ? "anthropic-messages" : "openai-completions"},
        {"apiKey", input.api_key},
        {"baseUrl", anthropic ? anthropic_base_url() : service_api_base()},
        {"models", id_name_model_entries(models)},
    };
    stage_write(run, models_path, write_pretty_json(models_doc));

    KAVREL_TRY_ASSIGN(settings, pi::read_json5_object(run, settings_path));
    settings["defaultProvider"] = PROVIDER_ID;
    settings["defaultModel"] = models.front();
    stage_write(run, settings_path, write_pretty_json(settings));
    return {};
}

Result<ConfigureResult> configure_pi(const std::vector<std::string>& models,
                                     const std::string& api_key) {
    return configure_with_key("pi", models, api_key);
}

} // namespace kavrel
