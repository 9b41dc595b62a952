// Codex: provider, primary model and numbered profiles in config.toml; API-key sign-in in
// auth.json. The two files are written one after the other: auth.json first, and when
// config.toml then cannot be written, auth.json is put back from the bytes read at the start
// (kept in memory, so neither pruning of the backups nor a clock change can take them away).
#include "agents/codex.h"

#include <optional>

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/json_document.h"
#include "config/toml_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "codex";
constexpr const char* SUCCESS_MESSAGE = "Restart Codex to use the new gateway.";

// Sign-in material of the other ways to sign in, dropped with the switch to the API key.
constexpr const char* DROPPED_AUTH_MEMBERS[] = {
    "tokens", "last_refresh", "personal_access_token", "bedrock_api_key", "bedrock_access_keys",
};

Status edit_config(TomlDocument& document, const std::vector<std::string>& models) {
    const std::string provider_id = PROVIDER_ID;
    if (auto set = document.set_value({"model_provider"}, provider_id); !set) {
        return set;
    }
    if (auto set = document.set_value({"model"}, models.front()); !set) {
        return set;
    }
    if (auto table = document.ensure_table({"model_providers"}, "model_providers must be a table");
        !table) {
        return table;
    }
    const std::vector<TomlEntry> provider = {
        {"name", std::string(PROVIDER_DISPLAY_NAME)},
        {"base_url", service_api_base()},
        {"wire_api", std::string("responses")},
        {"requires_openai_auth", true},
    };
    if (auto set = document.set_table({"model_providers", provider_id}, provider); !set) {
        return set;
    }
    if (auto table = document.ensure_table({"profiles"}, "profiles must be a table"); !table) {
        return table;
    }
    for (const auto& key : document.keys({"profiles"})) {
        if (is_own_profile_key(key)) {
            if (auto removed = document.remove({"profiles", key}); !removed) {
                return removed;
            }
        }
    }
    for (std::size_t n = 1; n <= models.size(); ++n) {
        const std::vector<TomlEntry> profile = {
            {"model", models[n - 1]},
            {"model_provider", provider_id},
        };
        if (auto set = document.set_table({"profiles", numbered_provider_key(n)}, profile); !set) {
            return set;
        }
    }
    return {};
}

} // namespace

Result<fs::path> codex_home_dir() {
    if (auto value = platform::env_get("CODEX_HOME"); value && !value->empty()) {
        return fs::path(*value);
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".codex";
}

Result<ConfigureResult> configure_codex(const std::vector<std::string>& models,
                                        const std::string& api_key) {
    auto config_home = codex_home_dir();
    if (!config_home) {
        return fail(config_home.error());
    }
    auto auth_home = codex_home_dir();
    if (!auth_home) {
        return fail(auth_home.error());
    }
    fs::path config_path = *config_home / "config.toml";
    fs::path auth_path = *auth_home / "auth.json";

    ConfigureRun run{.agent_id = AGENT_ID};
    if (auto backed_up = backup_before_read(run, config_path); !backed_up) {
        return fail(backed_up.error());
    }
    if (auto backed_up = backup_before_read(run, auth_path); !backed_up) {
        return fail(backed_up.error());
    }

    auto read = read_toml_document(config_path);
    if (!read) {
        return fail(read.error());
    }
    TomlDocument config = std::move(*read);
    if (auto edited = edit_config(config, models); !edited) {
        return fail(edited.error());
    }
    auto new_config = config.to_text();
    if (!new_config) {
        return fail(new_config.error());
    }

    // The old bytes are what an undo puts back; none means the file did not exist.
    auto old_auth = read_agent_file(auth_path);
    if (!old_auth) {
        return fail(old_auth.error());
    }
    Json auth = Json::object();
    if (*old_auth) {
        auto parsed = parse_strict_json(**old_auth, BomPolicy::refuse);
        if (!parsed) {
            return fail(invalid_json_error(auth_path, parsed.error()));
        }
        if (!parsed->is_object()) {
            return fail(fill_text(SHAPE_NOT_OBJECT, {path_text(auth_path)}));
        }
        auth = std::move(*parsed);
    }
    auth["auth_mode"] = "apikey";
    auth["OPENAI_API_KEY"] = api_key;
    for (const char* member : DROPPED_AUTH_MEMBERS) {
        auth.erase(member);
    }

    if (auto written = atomic_write(auth_path, write_pretty_json(auth)); !written) {
        return fail(written.error());
    }
    if (auto written = atomic_write(config_path, *new_config); !written) {
        // Best effort: the config error is what the user needs to see.
        if (*old_auth) {
            (void)atomic_write(auth_path, **old_auth);
        } else {
            (void)platform::remove_file(auth_path);
        }
        return fail(written.error());
    }
    return finish_run(run, SUCCESS_MESSAGE);
}

} // namespace kavrel
