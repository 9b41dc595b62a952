// Codex: provider and primary model in config.toml, one profile file per chosen model beside it,
// API-key sign-in in auth.json. auth.json is written first, then the profile files, then
// config.toml; when one of them fails, those already written are put back from the bytes read just
// before each change (kept in memory, so neither pruning of the backups nor a clock change can take
// them away).
#include "agents/codex.h"

#include <algorithm>
#include <optional>

#include "agents/configure.h"
#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/json_document.h"
#include "config/toml_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Sign-in material of the other ways to sign in, dropped with the switch to the API key.
constexpr const char* DROPPED_AUTH_MEMBERS[] = {
    "tokens", "last_refresh", "personal_access_token", "bedrock_api_key", "bedrock_access_keys",
};

// Current Codex reads profile NAME from "NAME.config.toml" in its home, layered over config.toml
// by `codex --profile NAME`; it refuses the profile while config.toml still holds a
// [profiles.NAME] table of the older form.
constexpr std::string_view PROFILE_FILE_SUFFIX = ".config.toml";

fs::path profile_path(const fs::path& home, const std::string& name) {
    return home / (name + std::string(PROFILE_FILE_SUFFIX));
}

Status edit_config(TomlDocument& document, const std::vector<std::string>& models,
                   const std::string& api_key) {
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
    // The provider carries the key itself: Codex sends a provider's own bearer token before any
    // sign-in, so a CODEX_API_KEY or OPENAI_API_KEY in the user's shell (which wins over
    // auth.json) never goes to the service. The file is private like every file written here.
    const std::vector<TomlEntry> provider = {
        {"name", std::string(PROVIDER_DISPLAY_NAME)}, {"base_url", service_api_base()},
        {"wire_api", std::string("responses")},       {"requires_openai_auth", true},
        {"experimental_bearer_token", api_key},
    };
    if (auto set = document.set_table({"model_providers", provider_id}, provider); !set) {
        return set;
    }

    // The profiles of the older form whose names start with "kavrelon-" go, numbered or not; the
    // user's other profiles (the bare `kavrelon` too) stay.
    auto top = document.keys({});
    if (std::find(top.begin(), top.end(), "profiles") == top.end()) {
        return {};
    }
    if (auto table = document.ensure_table({"profiles"}, "profiles must be a table"); !table) {
        return table;
    }
    auto profiles = document.keys({"profiles"});
    std::size_t removed = 0;
    for (const auto& key : profiles) {
        if (is_own_profile_key(key)) {
            if (auto done = document.remove({"profiles", key}); !done) {
                return done;
            }
            ++removed;
        }
    }
    // A table that held nothing but the program's profiles goes with them (removing its last
    // section would otherwise leave an empty table in the document that its text does not show).
    if (removed > 0 && removed == profiles.size()) {
        return document.remove({"profiles"});
    }
    return {};
}

// The text of one profile file: its model, served by the service's provider entry.
Result<std::string> profile_text(const std::string& model) {
    TomlDocument profile;
    if (auto set = profile.set_value({"model"}, model); !set) {
        return fail(set.error());
    }
    if (auto set = profile.set_value({"model_provider"}, std::string(PROVIDER_ID)); !set) {
        return fail(set.error());
    }
    return profile.to_text();
}

// The program's profile files already in the Codex home (kavrelon-1 to kavrelon-24, as
// is_numbered_provider_key claims: a file of another name is the user's), in name order.
Result<std::vector<fs::path>> own_profile_files(const fs::path& home) {
    auto meta = platform::metadata(home, true);
    if (!meta || meta->type == platform::FileType::missing) {
        return std::vector<fs::path>{};
    }
    auto entries = platform::list_dir(home);
    if (!entries) {
        return fail("read " + path_text(home) + " failed: " + entries.error());
    }
    std::vector<fs::path> found;
    for (const auto& entry : *entries) {
        if (entry.type != platform::FileType::regular &&
            entry.type != platform::FileType::symlink) {
            continue;
        }
        std::string name = entry.path.filename().string();
        if (name.ends_with(PROFILE_FILE_SUFFIX) &&
            is_numbered_provider_key(
                std::string_view(name).substr(0, name.size() - PROFILE_FILE_SUFFIX.size()))) {
            found.push_back(entry.path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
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

Result<std::vector<fs::path>> codex_config_files() {
    KAVREL_TRY_ASSIGN(home, codex_home_dir());
    return std::vector<fs::path>{home / "config.toml", home / "auth.json"};
}

Result<std::vector<fs::path>> codex_other_files() {
    KAVREL_TRY_ASSIGN(home, codex_home_dir());
    // Every profile file a run may write, which are also all those of earlier runs it deletes.
    std::vector<fs::path> files;
    for (std::size_t n = 1; n <= MAX_SELECTED_MODELS; ++n) {
        files.push_back(profile_path(home, numbered_provider_key(n)));
    }
    return files;
}

Status edit_codex(const ConfigureInput& input, std::span<const fs::path> files, ConfigureRun& run) {
    const Models& models = input.models;
    const fs::path& config_path = files[0];
    const fs::path& auth_path = files[1];
    const fs::path home = config_path.parent_path();

    // The profile files this run writes (kavrelon-1 onwards) and those of earlier runs that it
    // deletes (each backed up, as read just before, when the changes are written).
    std::vector<FileChange> profile_changes;
    for (std::size_t n = 1; n <= models.size(); ++n) {
        KAVREL_TRY_ASSIGN(text, profile_text(models[n - 1]));
        profile_changes.push_back({profile_path(home, numbered_provider_key(n)), text});
    }
    KAVREL_TRY_ASSIGN(earlier, own_profile_files(home));
    for (const auto& path : earlier) {
        auto kept = std::find_if(profile_changes.begin(), profile_changes.end(),
                                 [&](const FileChange& change) { return change.path == path; });
        if (kept == profile_changes.end()) {
            profile_changes.push_back({path, std::nullopt});
        }
    }

    KAVREL_TRY_ASSIGN(config, read_toml_document(run, config_path));
    KAVREL_TRY(in_file(config_path, edit_config(config, models, input.api_key)));
    KAVREL_TRY_ASSIGN(new_config, in_file(config_path, config.to_text()));

    KAVREL_TRY_ASSIGN(old_auth, read_agent_file(run, auth_path));
    Json auth = Json::object();
    if (old_auth) {
        auto parsed = parse_strict_json(*old_auth, BomPolicy::refuse);
        if (!parsed) {
            return fail(invalid_json_error(auth_path, parsed.error()));
        }
        if (!parsed->is_object()) {
            return fail(fill_text(SHAPE_NOT_OBJECT, {path_text(auth_path)}));
        }
        auth = std::move(*parsed);
    }
    auth["auth_mode"] = "apikey";
    auth["OPENAI_API_KEY"] = input.api_key;
    for (const char* member : DROPPED_AUTH_MEMBERS) {
        auth.erase(member);
    }

    // auth.json first and config.toml last: a failure anywhere puts back what was written before
    // it, so a failed config.toml leaves auth.json and the profile files as they were.
    stage_write(run, auth_path, write_pretty_json(auth));
    for (auto& change : profile_changes) {
        stage_change(run, std::move(change));
    }
    stage_write(run, config_path, std::move(new_config));
    return {};
}

Result<ConfigureResult> configure_codex(const std::vector<std::string>& models,
                                        const std::string& api_key) {
    return configure_with_key("codex", models, api_key);
}

} // namespace kavrel
