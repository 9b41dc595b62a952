// OpenClaw: the provider entry's connection members and the agents' primary model. Unlike Pi's,
// the provider entry is not replaced whole: members the user added to it stay.
#include "agents/openclaw.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "openclaw";
constexpr const char* SUCCESS_MESSAGE =
    "Restart OpenClaw (or its gateway) to use the new provider.";

} // namespace

Result<fs::path> openclaw_config_path() {
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".openclaw" / "openclaw.json";
}

Result<ConfigureResult> configure_openclaw(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    auto path = openclaw_config_path();
    if (!path) {
        return fail(path.error());
    }
    ConfigureRun run{.agent_id = AGENT_ID};
    KAVREL_TRY(backup_before_read(run, *path));
    auto doc = read_json_document(*path, JsonFlavor::json5, "JSON5", SHAPE_MUST_CONTAIN_OBJECT);
    if (!doc) {
        return fail(doc.error());
    }

    auto models_section = json_object_member(*doc, "models", "OpenClaw models must be an object");
    if (!models_section) {
        return fail(models_section.error());
    }
    Json& section = **models_section;
    // The merge mode keeps OpenClaw's built-in providers beside this one; a mode the user chose
    // stays.
    if (!section.contains("mode")) {
        section["mode"] = "merge";
    }
    auto providers =
        json_object_member(section, "providers", "OpenClaw models.providers must be an object");
    if (!providers) {
        return fail(providers.error());
    }
    auto entry = json_object_member(**providers, PROVIDER_ID,
                                    "OpenClaw kavrelon provider must be an object");
    if (!entry) {
        return fail(entry.error());
    }
    (**entry)["baseUrl"] = service_api_base();
    (**entry)["apiKey"] = api_key;
    (**entry)["api"] =
        uses_anthropic_protocol(models.front()) ? "anthropic-messages" : "openai-completions";
    (**entry)["models"] = id_name_model_entries(models);

    auto agents = json_object_member(*doc, "agents", "OpenClaw agents must be an object");
    if (!agents) {
        return fail(agents.error());
    }
    auto defaults =
        json_object_member(**agents, "defaults", "OpenClaw agents.defaults must be an object");
    if (!defaults) {
        return fail(defaults.error());
    }
    auto model =
        json_object_member(**defaults, "model", "OpenClaw agents.defaults.model must be an object");
    if (!model) {
        return fail(model.error());
    }
    (**model)["primary"] = std::string(PROVIDER_ID) + "/" + models.front();

    stage_write(run, *path, write_pretty_json(*doc));
    KAVREL_TRY(write_staged(run));
    return finish_run(run, SUCCESS_MESSAGE);
}

} // namespace kavrel
