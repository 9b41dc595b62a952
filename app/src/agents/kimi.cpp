// Kimi Code: provider, model entries and default model in config.toml.
#include "agents/kimi.h"

#include "agents/documents.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "kimi-code";
constexpr const char* SUCCESS_MESSAGE = "Restart Kimi Code to use the new provider.";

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

Result<ConfigureResult> configure_kimi_code(const std::vector<std::string>& models,
                                            const std::string& api_key) {
    auto path = kimi_config_path();
    if (!path) {
        return fail(path.error());
    }
    ConfigureRun run{.agent_id = AGENT_ID};
    KAVREL_TRY(backup_before_read(run, *path));
    auto read = read_toml_document(*path);
    if (!read) {
        return fail(read.error());
    }
    TomlDocument document = std::move(*read);

    // Set first so that a new file starts with it, above the tables.
    if (auto set = document.set_value({"default_model"}, std::string(PROVIDER_ID)); !set) {
        return fail(set.error());
    }
    const std::string type = uses_anthropic_protocol(models.front()) ? "anthropic" : "openai";
    KAVREL_TRY(kimi::toml_table_entry(document, "providers"));
    const std::vector<TomlEntry> provider = {
        {"type", type},
        {"base_url", service_api_base()},
        {"api_key", api_key},
    };
    if (auto set = document.set_table({"providers", PROVIDER_ID}, provider); !set) {
        return fail(set.error());
    }

    KAVREL_TRY(kimi::toml_table_entry(document, "models"));
    for (const auto& key : document.keys({"models"})) {
        if (is_own_model_key(key)) {
            if (auto removed = document.remove({"models", key}); !removed) {
                return fail(removed.error());
            }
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
        if (auto set = document.set_table({"models", model_entry_name(n)}, entry); !set) {
            return fail(set.error());
        }
    }

    auto new_text = document.to_text();
    if (!new_text) {
        return fail(new_text.error());
    }
    stage_write(run, *path, std::move(*new_text));
    KAVREL_TRY(write_staged(run));
    return finish_run(run, SUCCESS_MESSAGE);
}

AgentStatus detect_kimi_code() {
    AgentStatus status{.id = AGENT_ID, .name = "Kimi Code", .kind = "cli"};
    status.restart_required = true;
    if (auto path = kimi_config_path()) {
        status.config_path = path_text(*path);
        auto folder = platform::metadata(path->parent_path(), true);
        status.installed = folder && folder->type != platform::FileType::missing;
        auto text = read_agent_file(*path);
        status.configured = text && *text && mentions_service_host(**text);
    }
    if (!status.installed) {
        status.installed = platform::find_executable("kimi").has_value();
    }
    return status;
}

} // namespace kavrel
