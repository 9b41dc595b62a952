// Hermes: the first "kavrelon" element of custom_providers is replaced in place (or one is
// appended) and the default model settings point at it. Comments of the old file are not kept.
#include "agents/hermes.h"

#include "agents/documents.h"
#include "config/yaml_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

YamlNode hermes_provider(const std::vector<std::string>& models, const std::string& api_key) {
    YamlNode model_table = yaml_mapping();
    for (const auto& id : models) {
        YamlNode model = yaml_mapping();
        model.set("name", yaml_string(id));
        model_table.set(id, std::move(model));
    }
    YamlNode entry = yaml_mapping();
    entry.set("name", yaml_string(PROVIDER_ID));
    entry.set("base_url", yaml_string(service_api_base()));
    entry.set("api_key", yaml_string(api_key));
    entry.set("api_mode",
              yaml_string(uses_anthropic_protocol(models.front()) ? "anthropic_messages"
                                                                  : "chat_completions"));
    entry.set("model", yaml_string(models.front()));
    entry.set("models", std::move(model_table));
    return entry;
}

bool is_own_provider(const YamlNode& element) {
    if (!element.is_mapping()) {
        return false;
    }
    const YamlNode* name = element.find("name");
    return name != nullptr && name->is_string() && name->value == PROVIDER_ID;
}

} // namespace

// Hermes on Linux keeps its home in ~/.hermes (its configuration guide, "Directory Structure";
// only its native Windows installer moves it to the local application-data folder, by setting
// HERMES_HOME).
Result<fs::path> hermes_config_path() {
    auto value = platform::env_get("HERMES_HOME");
    if (value && !value->empty()) {
        return fs::path(*value) / "config.yaml";
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".hermes" / "config.yaml";
}

Result<std::vector<fs::path>> hermes_config_files() {
    return single_file(hermes_config_path());
}

Status edit_hermes(const ConfigureInput& input, std::span<const fs::path> files,
                   ConfigureRun& run) {
    const Models& models = input.models;
    KAVREL_TRY_ASSIGN(doc, read_yaml_document(run, files[0], SHAPE_MUST_CONTAIN_MAPPING));

    if (doc.find("custom_providers") == nullptr) {
        doc.set("custom_providers", yaml_sequence());
    }
    YamlNode& providers = *doc.find("custom_providers");
    if (!providers.is_sequence()) {
        return fail(file_failure_text(files[0], "custom_providers must be a list"));
    }
    YamlNode entry = hermes_provider(models, input.api_key);
    bool replaced = false;
    for (auto& element : providers.items) {
        if (is_own_provider(element)) {
            element = std::move(entry);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        providers.items.push_back(std::move(entry));
    }

    if (doc.find("model") == nullptr) {
        doc.set("model", yaml_mapping());
    }
    YamlNode& model = *doc.find("model");
    if (!model.is_mapping()) {
        return fail(file_failure_text(files[0], "model must be a mapping"));
    }
    model.set("default", yaml_string(models.front()));
    model.set("provider", yaml_string(PROVIDER_ID));
    model.set("base_url", yaml_string(service_api_base()));

    return stage_yaml(run, files[0], doc);
}

Result<ConfigureResult> configure_hermes(const std::vector<std::string>& models,
                                         const std::string& api_key) {
    return configure_with_key("hermes", models, api_key);
}

} // namespace kavrel
