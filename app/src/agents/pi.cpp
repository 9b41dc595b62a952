// Pi: provider entry in models.json, default provider and model in settings.json, written
// together (both or neither).
#include "agents/pi.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "pi";
constexpr const char* SUCCESS_MESSAGE = "Restart Pi to use the new provider.";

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

Result<Json> read_json5_object(const fs::path& path) {
    return read_json_document(path, JsonFlavor::json5, "JSON/JSON5", SHAPE_MUST_CONTAIN_OBJECT);
}

} // namespace pi

Result<ConfigureResult> configure_pi(const std::vector<std::string>& models,
                                     const std::string& api_key) {
    auto dir = pi_agent_dir();
    if (!dir) {
        return fail(dir.error());
    }
    const fs::path models_path = *dir / "models.json";
    const fs::path settings_path = *dir / "settings.json";
    ConfigureRun run{.agent_id = AGENT_ID, .backup_path = {}, .writes = alloc_two_writes()};
    for (const auto& path : {models_path, settings_path}) {
        KAVREL_TRY(backup_before_read(run, path));
    }

    auto models_doc = pi::read_json5_object(models_path);
    if (!models_doc) {
        return fail(models_doc.error());
    }
    auto providers = json_object_member(*models_doc, "providers", "providers must be an object");
    if (!providers) {
        return fail(providers.error());
    }
    const bool anthropic = uses_anthropic_protocol(models.front());
    (**providers)[PROVIDER_ID] = Json{
        {"api", anthropic ? "anthropic-messages" : "openai-completions"},
        {"apiKey", api_key},
        {"baseUrl", anthropic ? anthropic_base_url() : service_api_base()},
        {"models", id_name_model_entries(models)},
    };
    stage_write(run, models_path, write_pretty_json(*models_doc));

    auto settings = pi::read_json5_object(settings_path);
    if (!settings) {
        return fail(settings.error());
    }
    (*settings)["defaultProvider"] = PROVIDER_ID;
    (*settings)["defaultModel"] = models.front();
    stage_write(run, settings_path, write_pretty_json(*settings));

    KAVREL_TRY(write_staged(run));
    return finish_run(run, SUCCESS_MESSAGE);
}

} // namespace kavrel
