// Grok Build: the service registered as a model provider in config.toml and made the default.
#include "agents/grok_build.h"

#include "agents/documents.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {

Result<fs::path> grok_config_path() {
    fs::path dir;
    if (auto value = platform::env_get("GROK_HOME"); value && !value->empty()) {
        dir = *value;
    } else if (auto home = platform::home_dir()) {
        dir = *home / ".grok";
    } else {
        return fail("cannot resolve the Grok config directory");
    }
    return dir / "config.toml";
}

Result<std::vector<fs::path>> grok_build_config_files() {
    return single_file(grok_config_path());
}

namespace {

// The service as the provider of the first model, Grok Build's default.
Status point_at_service(TomlDocument& document, const std::string& model,
                        const std::string& api_key) {
    KAVREL_TRY(document.ensure_table({"models"}, "models must be a table"));
    KAVREL_TRY(document.set_value({"models", "default"}, std::string(PROVIDER_ID)));
    KAVREL_TRY(document.ensure_table({"model"}, "model must be a table"));
    const std::vector<TomlEntry> provider = {
        {"model", model},
        {"base_url", service_api_base()},
        {"name", std::string(PROVIDER_DISPLAY_NAME)},
        {"api_key", api_key},
        {"api_backend", std::string("responses")},
        {"context_window", std::int64_t{DEFAULT_CONTEXT_WINDOW}},
    };
    return document.set_table({"model", PROVIDER_ID}, provider);
}

} // namespace

Status edit_grok_build(const ConfigureInput& input, std::span<const fs::path> files,
                       ConfigureRun& run) {
    KAVREL_TRY_ASSIGN(document, read_toml_document(run, files[0]));
    KAVREL_TRY(in_file(files[0], point_at_service(document, input.models.front(), input.api_key)));
    return stage_toml(run, files[0], document);
}

Result<ConfigureResult> configure_grok_build(const std::string& model, const std::string& api_key) {
    const Models models{model};
    return configure_with_key("grok-build", models, api_key);
}

AgentStatus detect_grok_build() {
    return agent_status("grok-build");
}

} // namespace kavrel
