// Grok Build: the service registered as a model provider in config.toml and made the default.
#include "agents/grok_build.h"

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "grok-build";
constexpr const char* SUCCESS_MESSAGE = "Restart Grok Build to use the new gateway.";

} // namespace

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

Result<ConfigureResult> configure_grok_build(const std::string& model, const std::string& api_key) {
    auto path = grok_config_path();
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

    if (auto models = document.ensure_table({"models"}, "models must be a table"); !models) {
        return fail(models.error());
    }
    if (auto set = document.set_value({"models", "default"}, std::string(PROVIDER_ID)); !set) {
        return fail(set.error());
    }
    if (auto providers = document.ensure_table({"model"}, "model must be a table"); !providers) {
        return fail(providers.error());
    }
    const std::vector<TomlEntry> provider = {
        {"model", model},
        {"base_url", service_api_base()},
        {"name", std::string(PROVIDER_DISPLAY_NAME)},
        {"api_key", api_key},
        {"api_backend", std::string("responses")},
        {"context_window", std::int64_t{DEFAULT_CONTEXT_WINDOW}},
    };
    if (auto set = document.set_table({"model", PROVIDER_ID}, provider); !set) {
        return fail(set.error());
    }

    auto new_text = document.to_text();
    if (!new_text) {
        return fail(new_text.error());
    }
    stage_write(run, *path, std::move(*new_text));
    KAVREL_TRY(write_staged(run));
    return finish_run(run, SUCCESS_MESSAGE);
}

AgentStatus detect_grok_build() {
    AgentStatus status{.id = AGENT_ID, .name = "Grok Build", .kind = "cli"};
    status.restart_required = true;
    if (auto path = grok_config_path()) {
        status.config_path = path_text(*path);
        auto folder = platform::metadata(path->parent_path(), true);
        status.installed = folder && folder->type != platform::FileType::missing;
        auto text = read_agent_file(*path);
        status.configured = text && *text && mentions_service_host(**text);
    }
    if (!status.installed) {
        status.installed = platform::find_executable("grok").has_value();
    }
    return status;
}

} // namespace kavrel
