// OpenCode: default model and provider entry. The entry goes into the top-level "provider"
// section (npm / options), the only one current OpenCode reads: it ignores a "providers" section
// (the plural form of a later file version), so a kavrelon entry there from an earlier run is
// dropped and the user's other providers in it stay as they are.
#include "agents/opencode.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

// One member per model id, so the ids come out sorted and a repeated id once.
Json model_table(const std::vector<std::string>& models) {
    Json table = Json::object();
    for (const auto& id : models) {
        table[id] = Json{{"name", id}};
    }
    return table;
}

Json opencode_provider(const std::vector<std::string>& models, const std::string& api_key) {
    return {{"models", model_table(models)},
            {"name", PROVIDER_DISPLAY_NAME},
            {"npm", "@ai-sdk/openai-compatible"},
            {"options", {{"apiKey", api_key}, {"baseURL", service_api_base()}}}};
}

} // namespace

// OpenCode takes its folder from XDG_CONFIG_HOME, else ~/.config (the roaming application-data
// folder of the platform layer), on every system.
Result<fs::path> opencode_config_path() {
    auto config = platform::roaming_app_data_dir();
    if (!config) {
        return fail("cannot resolve home directory");
    }
    fs::path dir = *config / "opencode";
    if (path_exists(dir / "opencode.jsonc")) {
        return dir / "opencode.jsonc";
    }
    return dir / "opencode.json";
}

Result<std::vector<fs::path>> opencode_config_files() {
    return single_file(opencode_config_path());
}

Status edit_opencode(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run) {
    const fs::path& path = files[0];
    const bool is_new = !path_exists(path);
    KAVREL_TRY_ASSIGN(doc, read_json_document(run, path, JsonFlavor::json5, "JSON/JSONC",
                                              SHAPE_MUST_CONTAIN_OBJECT));
    if (is_new) {
        doc["$schema"] = OPENCODE_SCHEMA_URL;
    }
    doc["model"] = std::string(PROVIDER_ID) + "/" + input.models.front();

    KAVREL_TRY_ASSIGN(
        section, in_file(path, json_object_member(doc, "provider", "provider must be an object")));
    (*section)[PROVIDER_ID] = opencode_provider(input.models, input.api_key);
    if (auto plural = doc.find("providers"); plural != doc.end() && plural->is_object()) {
        plural->erase(PROVIDER_ID);
    }

    stage_write(run, path, write_pretty_json(doc));
    return {};
}

Result<ConfigureResult> configure_opencode(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    return configure_with_key("opencode", models, api_key);
}

} // namespace kavrel
