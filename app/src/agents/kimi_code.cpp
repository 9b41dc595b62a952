// Kimi Code: provider, model entries and default model in config.toml.
#include "agents/kimi_code.h"

#include "agents/documents.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

// The name of the N-th model's entry (from 1): the first is the bare provider id.
std::string model_entry_name(std::size_t n) {
    return n == 1 ? std::string(PROVIDER_ID) : numbered_provider_key(n);
}

} // namespace

Result<fs::path> kimi_config_path() {
    fs::path dir;
    if (auto value = platform::env_get("KIMI_CODE_HOME"); value && !value->empty()) {
        dir = *value;
    } else if (auto home = platform::home_dir()) {
        dir = *home / ".kimi-code";
    } else {
        return fail("cannot resolve the Kimi Code config directory");
    }
    return dir / "config.toml";
}

namespace kimi {

Status toml_table_entry(TomlDocument& document, const std::string& key) {
    return document.ensure_table({key}, fill_text("{} must be a table", {key}));
}

} // namespace kimi

Result<std::vector<fs::path>> kimi_code_config_files() {
    return single_file(kimi_config_path());
}

namespace {

// The service as the default provider and one model entry per chosen model, the program's
// earlier entries replaced.
Status point_at_service(TomlDocument& document, const Models& models, const std::string& api_key) {
    // Set first so that a new file starts with it, above the tables.
    KAVREL_TRY(document.set_value({"default_model"}, std::string(PROVIDER_ID)));
    const std::string type = uses_anthropic_protocol(models.front()) ? "anthropic" : "openai";
    KAVREL_TRY(kimi::toml_table_entry(document, "providers"));
    const std::vector<TomlEntry> provider = {
        {"type", type},
        {"base_url", service_api_base()},
        {"api_key", api_key},
    };
    KAVREL_TRY(document.set_table({"providers", PROVIDER_ID}, provider));

    KAVREL_TRY(kimi::toml_table_entry(document, "models"));
    for (const auto& key : document.keys({"models"})) {
        if (is_own_model_key(key)) {
            KAVREL_TRY(document.remove({"models", key}));
        }
    }
    for (std::size_t n = 1; n <= models.size(); ++n) {
        const std::string& model = models[n - 1];
        const std::vector<TomlEntry> entry = {
            {"provider", std::string(PROVIDER_ID)},
            {"model", model},
            {"display_name", model},
            {"max_context_size", std::int64_t{DEFAULT_CONTEXT_WINDOW}},
            {"max_output_size", std::int64_t{KIMI_MAX_OUTPUT_SIZE}},
            {"capabilities", std::vector<std::string>{"tool_use"}},
        };
        KAVREL_TRY(document.set_table({"models", model_entry_name(n)}, entry));
    }
    return {};
}

} // namespace

Status edit_kimi_code(const ConfigureInput& input, std::span<const fs::path> files,
                      ConfigureRun& run) {
    KAVREL_TRY_ASSIGN(document, read_toml_document(run, files[0]));
    KAVREL_TRY(in_file(files[0], point_at_service(document, input.models, input.api_key)));
    return stage_toml(run, files[0], document);
}

Result<ConfigureResult> configure_kimi_code(const std::vector<std::string>& models,
                                            const std::string& api_key) {
    return configure_with_key("kimi-code", models, api_key);
}

AgentStatus detect_kimi_code() {
    return agent_status("kimi-code");
}

} // namespace kavrel
