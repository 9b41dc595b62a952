// Shared pieces of the agent configurators: texts, owned-entry tests and the backup / read /
// staged-write flow.
#include "agents/documents.h"

#include "backup/safe_files.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {

std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        auto hole = pattern.find("{}", pos);
        if (hole == std::string_view::npos || next == args.end()) {
            out.append(pattern.substr(pos));
            break;
        }
        out.append(pattern.substr(pos, hole - pos));
        out.append(*next++);
        pos = hole + 2;
    }
    return out;
}

bool path_exists(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    return meta && meta->type != platform::FileType::missing;
}

std::string path_text(const fs::path& path) {
    return platform::display_path(path);
}

std::string invalid_document_error(const fs::path& path, std::string_view format,
                                   std::string_view cause) {
    return fill_text("{} is not valid {}; refusing to overwrite it: {}",
                     {path_text(path), format, cause});
}

std::string invalid_json_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "JSON", cause);
}

std::string invalid_toml_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "TOML", cause);
}

std::string invalid_yaml_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "YAML", cause);
}

bool is_own_model_key(std::string_view key) {
    return key == PROVIDER_ID || is_own_profile_key(key);
}

bool is_own_profile_key(std::string_view key) {
    return key.starts_with(std::string(PROVIDER_ID) + "-");
}

std::string numbered_provider_key(std::size_t n) {
    return std::string(PROVIDER_ID) + "-" + std::to_string(n);
}

Json name_only_model_entries(const std::vector<std::string>& models) {
    Json list = Json::array();
    for (const auto& id : models) {
        list.push_back(Json{{"name", id}});
    }
    return list;
}

Json id_name_model_entries(const std::vector<std::string>& models) {
    Json list = Json::array();
    for (const auto& id : models) {
        list.push_back(Json{{"id", id}, {"name", id}});
    }
    return list;
}

YamlNode yaml_model_entries(const std::vector<std::string>& models) {
    YamlNode list = yaml_sequence();
    for (const auto& id : models) {
        YamlNode entry = yaml_mapping();
        entry.set("id", yaml_string(id));
        entry.set("name", yaml_string(id));
        list.items.push_back(std::move(entry));
    }
    return list;
}

bool mentions_service_host(std::string_view text) {
    std::string host = service_host();
    return !host.empty() && text.find(host) != std::string_view::npos;
}

bool uses_anthropic_protocol(std::string_view first_model) {
    return first_model.starts_with("claude-");
}

Status backup_before_read(ConfigureRun& run, const fs::path& path) {
    auto backup = backup_file(run.agent_id, path);
    if (!backup) {
        return fail(backup.error());
    }
    if (*backup && !run.backup_path) {
        run.backup_path = path_text(**backup);
    }
    return {};
}

Result<std::optional<std::string>> read_agent_file(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    if (!meta || meta->type == platform::FileType::missing) {
        return std::optional<std::string>();
    }
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<Json> read_json_document(const fs::path& path, JsonFlavor flavor, std::string_view format,
                                std::string_view shape_text) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(path));
    if (!text) {
        return Json::object();
    }
    return parse_json_document(path, *text, flavor, format, shape_text);
}

Result<Json> parse_json_document(const fs::path& path, std::string_view text, JsonFlavor flavor,
                                 std::string_view format, std::string_view shape_text) {
    Result<Json> parsed =
        flavor == JsonFlavor::json5
            ? parse_json5(text)
            : parse_strict_json(text, flavor == JsonFlavor::strict_strip_bom ? BomPolicy::strip
                                                                             : BomPolicy::refuse);
    if (!parsed) {
        return fail(invalid_document_error(path, format, parsed.error()));
    }
    if (!parsed->is_object()) {
        return fail(fill_text(shape_text, {path_text(path)}));
    }
    return parsed;
}

Result<TomlDocument> read_toml_document(const fs::path& path) {
    auto text = read_agent_file(path);
    if (!text) {
        return fail(text.error());
    }
    if (!*text) {
        return TomlDocument();
    }
    auto parsed = TomlDocument::parse(**text);
    if (!parsed) {
        return fail(invalid_toml_error(path, parsed.error()));
    }
    return parsed;
}

Result<YamlNode> read_yaml_document(const fs::path& path, std::string_view shape_text) {
    auto text = read_agent_file(path);
    if (!text) {
        return fail(text.error());
    }
    if (!*text) {
        return yaml_mapping();
    }
    auto parsed = parse_yaml(**text);
    if (!parsed) {
        return fail(invalid_yaml_error(path, parsed.error()));
    }
    if (!parsed->is_mapping()) {
        return fail(fill_text(shape_text, {path_text(path)}));
    }
    return parsed;
}

Result<Json*> json_object_member(Json& parent, const std::string& key,
                                 std::string_view error_text) {
    auto found = parent.find(key);
    if (found == parent.end()) {
        return &(parent[key] = Json::object());
    }
    if (!found->is_object()) {
        return fail(std::string(error_text));
    }
    return &*found;
}

void stage_write(ConfigureRun& run, fs::path path, std::string text) {
    run.writes.push_back({std::move(path), std::move(text)});
}

Status stage_yaml(ConfigureRun& run, const fs::path& path, const YamlNode& document) {
    KAVREL_TRY_ASSIGN(text, write_yaml(document));
    stage_write(run, path, std::move(text));
    return {};
}

Status stage_toml(ConfigureRun& run, const fs::path& path, const TomlDocument& document) {
    KAVREL_TRY_ASSIGN(text, document.to_text());
    stage_write(run, path, std::move(text));
    return {};
}

void stage_change(ConfigureRun& run, FileChange change) {
    run.writes.push_back(std::move(change));
}

Status write_staged(const ConfigureRun& run) {
    if (run.writes.size() == 1 && run.writes.front().bytes) {
        return atomic_write(run.writes.front().path, *run.writes.front().bytes);
    }
    return change_files_atomically(run.writes);
}

ConfigureResult finish_run(const ConfigureRun& run, std::string message) {
    return ConfigureResult{
        .ok = true,
        .message = std::move(message),
        .backup_path = run.backup_path,
        .restart_required = true,
    };
}

} // namespace kavrel
