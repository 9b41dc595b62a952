// Claude Desktop: deployment mode "3p" in every claude_desktop_config.json, and the program's
// configuration-library entry naming the local gateway, applied.
#include "agents/claude_desktop.h"

#include <optional>
#include <utility>

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/json_document.h"
#include "discovery/desktop_apps.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// The same file name is written in every user data folder and in the profile folder.
constexpr const char* CONFIG_FILE_NAME = "claude_desktop_config.json";
constexpr const char* NO_APP_DATA = "cannot resolve the application data directory";

// The JSON object of a file, or none when it is missing, unreadable or not an object.
std::optional<Json> probe_object(const fs::path& path) {
    // This read goes through no run, so nothing is backed up or staged; any failure, whether the
    // file cannot be read, is not JSON or is not an object, becomes none, which keeps detection
    // from failing.
    auto value = read_json_document(path, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT);
    if (!value) {
        return std::nullopt;
    }
    return std::move(*value);
}

// True only when the member exists, is a string and equals `expected` byte for byte; a missing
// member, a number or a nested object all give false.
bool member_is_text(const Json& object, const char* key, std::string_view expected) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

Json library_entry(const std::vector<std::string>& models, std::uint16_t port,
                   const std::string& token) {
    Json entry = Json::object();
    entry["coworkEgressAllowedHosts"] = Json::array({"*"});
    entry["disableDeploymentModeChooser"] = true;
    entry["inferenceGatewayApiKey"] = token;
    entry["inferenceGatewayAuthScheme"] = "bearer";
    entry["inferenceGatewayBaseUrl"] = "http://127.0.0.1:" + std::to_string(port);
    entry["inferenceModels"] = name_only_model_entries(models);
    entry["inferenceProvider"] = "gateway";
    entry["modelDiscoveryEnabled"] = false;
    return entry;
}

} // namespace

// The override alone is used when set, and no other folder is looked at.
Result<std::vector<fs::path>> claude_user_data_dirs() {
    if (auto dir = platform::env_get("CLAUDE_USER_DATA_DIR"); dir && !dir->empty()) {
        return std::vector<fs::path>{fs::path(*dir)};
    }
    std::optional<fs::path> roaming;
    std::optional<fs::path> local;
    std::optional<fs::path> packaged;
    if (auto base = platform::roaming_app_data_dir()) {
        roaming = *base / "Claude";
    }
    if (auto base = platform::local_app_data_dir()) {
        local = *base / "Claude-Data";
    }
    if (auto package = discovery::find_claude_package_dir()) {
        packaged = *package / "LocalCache" / "Roaming" / "Claude";
    }
    std::vector<fs::path> dirs;
    // The folders that exist are kept in this order: roaming, then local, then packaged. Each of
    // them gets its own config file.
    for (const auto* candidate : {&roaming, &local, &packaged}) {
        if (*candidate && path_exists(**candidate)) {
            dirs.push_back(**candidate);
        }
    }
    if (!dirs.empty()) {
        return dirs;
    }
    // When none exists, only one folder is returned, and the packaged folder comes first here. For
    // example, if nothing exists on disk but the package is found, only its
    // LocalCache/Roaming/Claude is used. The call fails only when none of the three could be
    // resolved.
    for (const auto* fallback : {&packaged, &roaming, &local}) {
        if (*fallback) {
            return std::vector<fs::path>{**fallback};
        }
    }
    return fail(NO_APP_DATA);
}

namespace claude_desktop {

Result<fs::path> profile_dir() {
    auto local = platform::local_app_data_dir();
    if (!local) {
        return fail(NO_APP_DATA);
    }
    return *local / "Claude-3p";
}

// The entry's file name is the entry id followed by ".json", inside configLibrary of the profile.
Result<fs::path> library_entry_path() {
    auto profile = profile_dir();
    if (!profile) {
        return fail(profile.error());
    }
    return *profile / "configLibrary" / (std::string(CLAUDE_DESKTOP_ENTRY_ID) + ".json");
}

Result<fs::path> library_meta_path() {
    auto profile = profile_dir();
    if (!profile) {
        return fail(profile.error());
    }
    return *profile / "configLibrary" / "_meta.json";
}

Result<Json> read_json_object(ConfigureRun& run, const fs::path& path) {
    // A leading byte-order mark is not skipped: such a file is refused as not valid JSON.
    return read_json_document(run, path, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT);
}

// This wrapper gives the serializer a Result, so its failure can be tied to a file through
// in_file.
Result<std::string> to_pretty_json(const Json& value) {
    return write_pretty_json(value);
}

// The list is rebuilt in order. Non-objects and objects with any other id are kept, and every copy
// with our id is removed, so a rerun never leaves duplicates.
void drop_entry_with_id(Json& entries) {
    Json kept = Json::array();
    for (auto& element : entries) {
        if (!(element.is_object() && member_is_text(element, "id", CLAUDE_DESKTOP_ENTRY_ID))) {
            kept.push_back(std::move(element));
        }
    }
    entries = std::move(kept);
}

} // namespace claude_desktop

// Every config file of the user data folders and the profile, then the library entry and the
// library's _meta.json.
Result<std::vector<fs::path>> claude_desktop_config_files() {
    using namespace claude_desktop;
    // The order is a contract with edit_claude_desktop, which takes the last two paths as the
    // entry and _meta.json and treats all earlier ones as config files.
    KAVREL_TRY_ASSIGN(user_dirs, claude_user_data_dirs());
    KAVREL_TRY_ASSIGN(profile, profile_dir());
    std::vector<fs::path> files;
    for (const auto& dir : user_dirs) {
        files.push_back(dir / CONFIG_FILE_NAME);
    }
    files.push_back(profile / CONFIG_FILE_NAME);
    KAVREL_TRY_ASSIGN(entry_path, library_entry_path());
    KAVREL_TRY_ASSIGN(meta_path, library_meta_path());
    files.push_back(entry_path);
    files.push_back(meta_path);
    return files;
}

// Configuring is refused before any file is touched when neither the package folder nor the
// desktop install is found.
Result<RunGuard> claude_desktop_prepare(std::span<const fs::path>) {
    if (!discovery::find_claude_package_dir() && !discovery::find_claude_desktop()) {
        return fail("Claude Desktop is not installed; install it first");
    }
    return RunGuard();
}

Status edit_claude_desktop(const ConfigureInput& input, std::span<const fs::path> files,
                           ConfigureRun& run) {
    using namespace claude_desktop;
    // These positions rely on claude_desktop_config_files putting the entry and then the meta file
    // last.
    const fs::path& entry_path = files[files.size() - 2];
    const fs::path& meta_path = files[files.size() - 1];
    // Each config file keeps its other members and gets only deploymentMode set. A missing file
    // starts as an empty object.
    for (const auto& path : files.first(files.size() - 2)) {
        KAVREL_TRY_ASSIGN(config, read_json_object(run, path));
        config["deploymentMode"] = "3p";
        KAVREL_TRY_ASSIGN(text, in_file(path, to_pretty_json(config)));
        stage_write(run, path, std::move(text));
    }

    KAVREL_TRY(make_folder_for_writing(entry_path, entry_path.parent_path(),
                                       "create Claude profile dir failed"));

    // The entry file is not read, only replaced by the freshly built entry.
    KAVREL_TRY_ASSIGN(entry_text, to_pretty_json(library_entry(input.models, input.gateway_port,
                                                               input.gateway_token)));
    stage_write(run, entry_path, std::move(entry_text));

    // A missing "entries" member becomes an empty array. Any other non-array value fails the run
    // with the file's path in the message.
    KAVREL_TRY_ASSIGN(meta, read_json_object(run, meta_path));
    if (!meta.contains("entries")) {
        meta["entries"] = Json::array();
    }
    Json& entries = meta["entries"];
    if (!entries.is_array()) {
        return fail(file_failure_text(meta_path,
                                      "Claude configLibrary _meta.json entries must be an array"));
    }
    // Our old records are dropped first, then one record is appended, so after any number of runs
    // the list holds exactly one, at its end. Setting appliedId makes Claude Desktop use it.
    drop_entry_with_id(entries);
    entries.push_back(Json{{"id", CLAUDE_DESKTOP_ENTRY_ID}, {"name", PROVIDER_DISPLAY_NAME}});
    meta["appliedId"] = CLAUDE_DESKTOP_ENTRY_ID;
    KAVREL_TRY_ASSIGN(meta_text, in_file(meta_path, to_pretty_json(meta)));
    stage_write(run, meta_path, std::move(meta_text));
    return {};
}

// This read goes through no run, so nothing is backed up. Only objects whose "name" is a string
// count; other elements are skipped without error.
Result<std::vector<std::string>> claude_desktop_configured_models() {
    using namespace claude_desktop;
    KAVREL_TRY_ASSIGN(path, library_entry_path());
    KAVREL_TRY_ASSIGN(
        entry, read_json_document(path, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT));
    std::vector<std::string> models;
    if (auto list = entry.find("inferenceModels"); list != entry.end() && list->is_array()) {
        for (const auto& model : *list) {
            if (model.is_object() && model.contains("name") && model["name"].is_string()) {
                models.push_back(model["name"].get<std::string>());
            }
        }
    }
    if (models.empty()) {
        return fail(platform::display_path(path) + " names no model");
    }
    return models;
}

Result<ConfigureResult> configure_claude_desktop(const std::vector<std::string>& models,
                                                 std::uint16_t port, const std::string& token) {
    return configure_with_gateway("claude-desktop", models, port, token);
}

// The shown config path is the profile's file only. "configured" needs both files to be readable
// objects, the entry's provider to be "gateway" and the meta's appliedId to be ours;
// deploymentMode is not checked.
AgentStatus detect_claude_desktop() {
    using namespace claude_desktop;
    AgentStatus status = empty_status("claude-desktop");
    if (auto profile = profile_dir()) {
        status.config_path = path_text(*profile / CONFIG_FILE_NAME);
    }
    status.installed = discovery::find_claude_package_dir().has_value() ||
                       discovery::find_claude_desktop().has_value();
    auto entry_path = library_entry_path();
    auto meta_path = library_meta_path();
    if (entry_path && meta_path) {
        auto entry = probe_object(*entry_path);
        auto meta = probe_object(*meta_path);
        status.configured = entry && meta &&
                            member_is_text(*entry, "inferenceProvider", "gateway") &&
                            member_is_text(*meta, "appliedId", CLAUDE_DESKTOP_ENTRY_ID);
    }
    return status;
}

} // namespace kavrel
