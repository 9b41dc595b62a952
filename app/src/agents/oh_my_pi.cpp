// Oh My Pi: folder and profile rules, the two YAML files written together, and the status probe.
// While Oh My Pi still has only its older models.json, nothing is written: a new models.yml
// would make Oh My Pi skip migrating the user's providers.
#include "agents/oh_my_pi.h"

#include "agents/documents.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* LEGACY_MODELS_REFUSAL =
    "Oh My Pi still has models.json and has not migrated it yet. Start Oh My Pi once so it "
    "creates models.yml, then configure again; creating models.yml now would make Oh My Pi skip "
    "the migration and drop your existing providers.";

// The variable's value when it is set and valid UTF-8 (anything else counts as unset).
std::optional<std::string> unicode_env(std::string_view name) {
    auto value = platform::env_get(name);
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// Trimmed of Unicode white space.
std::string_view trim(std::string_view text) {
    return trim_unicode_space(text);
}

bool is_profile_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The profile name (empty: none), or the refusal.
Result<std::string> omp_profile() {
    auto value = unicode_env("OMP_PROFILE");
    if (!value) {
        value = unicode_env("PI_PROFILE");
    }
    if (!value) {
        return std::string();
    }
    std::string name(trim(*value));
    if (name.empty() || name == "default") {
        return std::string();
    }
    // Only names that are a single plain folder name: no separators, no "..", nothing hidden.
    bool valid = name.size() <= MAX_OMP_PROFILE_BYTES &&
                 ((name.front() >= 'a' && name.front() <= 'z') ||
                  (name.front() >= '0' && name.front() <= '9')) &&
                 name.back() != '.';
    for (char c : name) {
        valid = valid && is_profile_byte(c);
    }
    if (!valid) {
        return fail("invalid Oh My Pi profile: " + name);
    }
    return name;
}

fs::path config_root(const fs::path& home) {
    auto value = unicode_env("PI_CONFIG_DIR");
    if (!value || trim(*value).empty()) {
        return home / ".omp";
    }
    std::string_view folder = *value;
    while (!folder.empty() && (folder.front() == '/' || folder.front() == '\\')) {
        folder.remove_prefix(1);
    }
    if (folder.empty()) {
        return home;
    }
    return home / fs::path(folder);
}

Result<fs::path> yaml_file(std::string_view stem) {
    auto dir = omp_agent_dir();
    if (!dir) {
        return fail(dir.error());
    }
    fs::path yml = *dir / (std::string(stem) + ".yml");
    fs::path yaml = *dir / (std::string(stem) + ".yaml");
    if (!path_exists(yml) && path_exists(yaml)) {
        return yaml;
    }
    return yml;
}

// Sets `key` of the document to a mapping when it is absent or null (in its place) and answers
// it; any other type is refused with `error_text`.
Result<YamlNode*> mapping_member(YamlNode& document, std::string_view key,
                                 std::string_view error_text) {
    YamlNode* member = document.find(key);
    if (member == nullptr || member->is_null()) {
        document.set(key, yaml_mapping());
        return document.find(key);
    }
    if (!member->is_mapping()) {
        return fail(std::string(error_text));
    }
    return member;
}

} // namespace

Result<fs::path> omp_agent_dir() {
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    fs::path root = config_root(*home);
    auto profile = omp_profile();
    if (!profile) {
        return fail(profile.error());
    }
    if (!profile->empty()) {
        return root / "profiles" / *profile / "agent";
    }
    auto agent_dir = platform::env_get("PI_CODING_AGENT_DIR");
    if (agent_dir && !agent_dir->empty()) {
        fs::path dir(*agent_dir);
        if (!dir.is_absolute()) {
            return fail("PI_CODING_AGENT_DIR must be an absolute directory");
        }
        return dir;
    }
    return root / "agent";
}

Result<fs::path> omp_models_path() {
    return yaml_file("models");
}

Result<fs::path> omp_config_path() {
    return yaml_file("config");
}

namespace oh_my_pi {

Result<YamlNode> read_yaml_mapping(ConfigureRun& run, const fs::path& path) {
    auto text = read_agent_file(run, path);
    if (!text) {
        return fail(text.error());
    }
    if (!*text || trim(**text).empty()) {
        return yaml_mapping();
    }
    KAVREL_TRY(refuse_yaml_1_1_only_breaks(path, **text, "Oh My Pi"));
    auto parsed = parse_yaml(**text);
    if (!parsed) {
        return fail(invalid_yaml_error(path, parsed.error()));
    }
    if (!parsed->is_mapping()) {
        return fail(fill_text(SHAPE_MUST_CONTAIN_MAPPING, {path_text(path)}));
    }
    return parsed;
}

} // namespace oh_my_pi

Result<std::vector<fs::path>> oh_my_pi_config_files() {
    KAVREL_TRY_ASSIGN(models_path, omp_models_path());
    KAVREL_TRY_ASSIGN(config_path, omp_config_path());
    return std::vector<fs::path>{models_path, config_path};
}

Result<RunGuard> oh_my_pi_prepare(std::span<const fs::path> files) {
    const fs::path& models_path = files[0];
    if (!path_exists(models_path) && path_exists(models_path.parent_path() / "models.json")) {
        return fail(LEGACY_MODELS_REFUSAL);
    }
    return RunGuard();
}

Status edit_oh_my_pi(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run) {
    const Models& models = input.models;
    KAVREL_TRY_ASSIGN(models_doc, oh_my_pi::read_yaml_mapping(run, files[0]));
    KAVREL_TRY_ASSIGN(providers, in_file(files[0], mapping_member(models_doc, "providers",
                                                                  "providers must be a mapping")));
    YamlNode entry = yaml_mapping();
    entry.set("baseUrl", yaml_string(service_api_base()));
    entry.set("apiKey", yaml_string(input.api_key));
    entry.set("api", yaml_string(uses_anthropic_protocol(models.front()) ? "anthropic-messages"
                                                                         : "openai-completions"));
    entry.set("models", yaml_model_entries(models));
    providers->set(PROVIDER_ID, std::move(entry));
    KAVREL_TRY(stage_yaml(run, files[0], models_doc));

    KAVREL_TRY_ASSIGN(config_doc, oh_my_pi::read_yaml_mapping(run, files[1]));
    KAVREL_TRY_ASSIGN(roles, in_file(files[1], mapping_member(config_doc, "modelRoles",
                                                              "modelRoles must be a mapping")));
    roles->set("default", yaml_string(std::string(PROVIDER_ID) + "/" + models.front()));
    return stage_yaml(run, files[1], config_doc);
}

Result<ConfigureResult> configure_oh_my_pi(const std::vector<std::string>& models,
                                           const std::string& api_key) {
    return configure_with_key("oh-my-pi", models, api_key);
}

AgentStatus detect_oh_my_pi() {
    AgentStatus status = empty_status("oh-my-pi");
    if (auto dir = omp_agent_dir()) {
        status.installed = path_exists(*dir);
    }
    if (auto models_path = omp_models_path()) {
        status.config_path = path_text(*models_path);
        auto text = read_agent_file(*models_path);
        status.configured = text && *text && mentions_service_host(**text);
    }
    if (!status.installed) {
        status.installed = platform::find_executable("omp").has_value();
    }
    return status;
}

} // namespace kavrel
