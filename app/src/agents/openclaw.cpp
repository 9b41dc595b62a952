// OpenClaw: the provider entry's connection members and the agents' primary model. Unlike Pi's,
// the provider entry is not replaced whole: members the user added to it stay.
#include "agents/openclaw.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
Result<fs::path> openclaw_config_path() {
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".openclaw" / "openclaw.json";
}

Result<std::vector<fs::path>> openclaw_config_files() {
    return single_file(openclaw_config_path());
}

Status edit_openclaw(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run) {
    const Models& models = input.models;
    KAVREL_TRY_ASSIGN(
        doc, read_json_document(files[0], JsonFlavor::json5, "JSON5", SHAPE_MUST_CONTAIN_OBJECT));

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
    (*entry)["apiKey"] = input.api_key;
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

    stage_write(run, files[0], write_pretty_json(doc));
    return {};
}

Result<ConfigureResult> configure_openclaw(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    return configure_with_key("openclaw", models, api_key);
}

} // namespace kavrel
