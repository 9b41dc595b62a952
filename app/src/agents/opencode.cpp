// OpenCode: default model and provider entry. A file whose top-level "providers" is an object uses
// the plural schema form (providers / package / settings); every other file the singular form
// (provider / npm / options). The entry is replaced whole in the form's section.
#include "agents/opencode.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

bool file_exists(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    return meta && meta->type != platform::FileType::missing;
}

// One member per model id, so the ids come out sorted and a repeated id once.
Json model_table(const std::vector<std::string>& models) {
    Json table = Json::object();
    for (const auto& id : models) {
        table[id] = Json{{"name", id}};
    }
    return table;
}

Json provider_entry(bool plural, const std::vector<std::string>& models,
                    const std::string& api_key) {
    Json connection = {{"apiKey", api_key}, {"baseURL", service_api_base()}};
    Json entry = {{"models", model_table(models)}, {"name", PROVIDER_DISPLAY_NAME}};
    if (plural) {
        entry["package"] = "@opencode/ai/providers/openai-compatible";
        entry["settings"] = std::move(connection);
    } else {
        entry["npm"] = "@ai-sdk/openai-compatible";
        entry["options"] = std::move(connection);
    }
    return entry;
}

} // namespace

Result<fs::path> opencode_config_path() {
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    fs::path dir = *home / ".config" / "opencode";
    if (file_exists(dir / "opencode.jsonc")) {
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
    const bool is_new = !file_exists(path);
    KAVREL_TRY_ASSIGN(
        doc, read_json_document(path, JsonFlavor::json5, "JSON/JSONC", SHAPE_MUST_CONTAIN_OBJECT));
    if (is_new) {
        doc["$schema"] = OPENCODE_SCHEMA_URL;
    }
    doc["model"] = std::string(PROVIDER_ID) + "/" + input.models.front();

    auto providers = doc.find("providers");
    const bool plural = providers != doc.end() && providers->is_object();
    const std::string section_name = plural ? "providers" : "provider";
    KAVREL_TRY_ASSIGN(section,
                      json_object_member(doc, section_name, section_name + " must be an object"));
    (*section)[PROVIDER_ID] = provider_entry(plural, input.models, input.api_key);
    if (plural) {
        // An entry of the singular form left from an earlier run would name the service twice.
        if (auto singular = doc.find("provider"); singular != doc.end() && singular->is_object()) {
            singular->erase(PROVIDER_ID);
        }
    }

    stage_write(run, path, write_pretty_json(doc));
    return {};
}

Result<ConfigureResult> configure_opencode(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    return configure_with_key("opencode", models, api_key);
}

} // namespace kavrel
