// CodeBuddy: the model list owns every entry whose url names the service's host (ours, or one the
// user pointed at the service by hand); those are dropped and written again after the entries
// that belong to other providers, which keep their order.
#include "agents/codebuddy.h"

#include "agents/documents.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte-order mark, stripped before the blank check.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Empty or only Unicode white space.
bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

// Entries that are not objects, or that have no string url, count as the user's and are kept.
bool is_service_entry(const Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    auto url = entry.find("url");
    return url != entry.end() && url->is_string() &&
           mentions_service_host(url->get_ref<const std::string&>());
}

// Only string elements are compared, and only by exact match.
bool holds_text(const Json& list, const std::string& text) {
    for (const auto& element : list) {
        if (element.is_string() && element.get_ref<const std::string&>() == text) {
            return true;
        }
    }
    return false;
}

} // namespace

// The override is used as given, without being checked for existence.
Result<fs::path> codebuddy_config_dir() {
    auto value = platform::env_get("CODEBUDDY_CONFIG_DIR");
    if (value && !value->empty()) {
        return fs::path(*value);
    }
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".codebuddy";
}

namespace codebuddy {

Result<Json> read_strict_json_object(ConfigureRun& run, const fs::path& path) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(run, path));
    if (!text) {
        return Json::object();
    }
    std::string_view rest = *text;
    // Repeated marks are all removed. For example, a file holding a mark and a newline counts as
    // blank and gives {}.
    while (rest.starts_with(BOM)) {
        rest.remove_prefix(BOM.size());
    }
    if (is_blank(rest)) {
        return Json::object();
    }
    // Parsed from the file's own start so that error positions match what the user sees.
    return parse_json_document(path, *text, JsonFlavor::strict_strip_bom, "JSON",
                               SHAPE_MUST_CONTAIN_OBJECT);
}

} // namespace codebuddy

// The edit step takes files[0] as models.json and files[1] as settings.json, so this order must
// hold.
Result<std::vector<fs::path>> codebuddy_config_files() {
    KAVREL_TRY_ASSIGN(dir, codebuddy_config_dir());
    return std::vector<fs::path>{dir / "models.json", dir / "settings.json"};
}

Status edit_codebuddy(const ConfigureInput& input, std::span<const fs::path> files,
                      ConfigureRun& run) {
    const Models& models = input.models;
    const fs::path& models_path = files[0];
    const fs::path& settings_path = files[1];
    KAVREL_TRY_ASSIGN(models_doc, codebuddy::read_strict_json_object(run, models_path));
    // A null "models" is treated as absent and replaced by an empty array.
    if (auto found = models_doc.find("models"); found != models_doc.end() && found->is_null()) {
        models_doc.erase(found);
    }
    if (!models_doc.contains("models")) {
        models_doc["models"] = Json::array();
    }
    Json& list = models_doc["models"];
    if (!list.is_array()) {
        return fail(file_failure_text(models_path, "models must be an array"));
    }
    // For example, [A(other), S(service), B(other)] with models m1 and m2 becomes [A, B, m1, m2].
    Json kept = Json::array();
    for (auto& entry : list) {
        if (!is_service_entry(entry)) {
            kept.push_back(std::move(entry));
        }
    }
    const std::string url = service_api_base() + "/chat/completions";
    for (const auto& id : models) {
        kept.push_back(Json{
            {"apiKey", input.api_key},
            {"id", id},
            {"name", id},
            {"url", url},
            {"vendor", PROVIDER_DISPLAY_NAME},
        });
    }
    list = std::move(kept);
    // Only a list the user already keeps is extended; the program never starts one.
    if (auto available = models_doc.find("availableModels");
        available != models_doc.end() && available->is_array() && !available->empty()) {
        // Models already listed are skipped, so a rerun adds no duplicates.
        for (const auto& id : models) {
            if (!holds_text(*available, id)) {
                available->push_back(id);
            }
        }
    }
    stage_write(run, models_path, write_pretty_json(models_doc));

    KAVREL_TRY_ASSIGN(settings, codebuddy::read_strict_json_object(run, settings_path));
    // For example, a first model of m1 sets "custom-local:m1". This relies on the models already
    // having been validated as non-empty.
    settings["model"] = "custom-local:" + models.front();
    KAVREL_TRY_ASSIGN(env, in_file(settings_path,
                                   json_object_member(settings, "env",
                                                      "CodeBuddy settings env must be an object")));
    (*env)["CODEBUDDY_API_KEY"] = input.api_key;
    // Both files are only staged here; the run writes them together or not at all.
    stage_write(run, settings_path, write_pretty_json(settings));

    return {};
}

Result<ConfigureResult> configure_codebuddy(const std::vector<std::string>& models,
                                            const std::string& api_key) {
    return configure_with_key("codebuddy", models, api_key);
}

} // namespace kavrel
