// Compact JSON writers of the command result records: members in declared order, absent values
// written as null, never left out.
#include "lib/records.h"

#include "lib/json.h"

namespace kavrel {

// One object per agent with members in this fixed order; an empty list writes "[]".
std::string serialize_agent_status(const std::vector<AgentStatus>& agents) {
    JsonWriter w;
    w.begin_array();
    for (const auto& agent : agents) {
        w.begin_object();
        w.key("id").string(agent.id);
        w.key("name").string(agent.name);
        w.key("kind").string(agent.kind);
        w.key("installed").boolean(agent.installed);
        w.key("configPath").string(agent.config_path);
        w.key("configured").boolean(agent.configured);
        w.key("restartRequired").boolean(agent.restart_required);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string serialize_configure_result(const ConfigureResult& result) {
    JsonWriter w;
    w.begin_object();
    w.key("ok").boolean(result.ok);
    w.key("message").string(result.message);
    w.key("backupPath").string(result.backup_path);
    w.key("restartRequired").boolean(result.restart_required);
    // "warnings" is always present, as "[]" when there are none.
    w.key("warnings").begin_array();
    for (const auto& warning : result.warnings) {
        w.begin_object();
        w.key("kind").string(warning.kind);
        w.key("text").string(warning.text);
        w.key("file").string(warning.file);
        w.key("cause").string(warning.cause);
        w.key("lost");
        // An empty list of lost items is written as null, not as an empty array.
        if (warning.lost.empty()) {
            w.null();
        } else {
            w.begin_array();
            for (const auto& lost : warning.lost) {
                w.string(lost);
            }
            w.end_array();
        }
        w.key("keptAs").string(warning.kept_as);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

std::string serialize_update_status(const UpdateStatus& status) {
    JsonWriter w;
    w.begin_object();
    w.key("currentVersion").string(status.current_version);
    w.key("latestVersion").string(status.latest_version);
    w.key("minSupportedVersion").string(status.min_supported_version);
    w.key("updateAvailable").boolean(status.update_available);
    w.key("forceUpdate").boolean(status.force_update);
    w.key("downloadUrl").string(status.download_url);
    w.key("sha256").string(status.sha256);
    w.key("releaseNotes").string(status.release_notes);
    w.end_object();
    return w.take();
}

std::string serialize_action_result(const ActionResult& result) {
    JsonWriter w;
    w.begin_object();
    w.key("ok").boolean(result.ok);
    w.key("message").string(result.message);
    // Unlike "warnings", "pathRefused" is left out entirely when the list is empty.
    if (!result.path_refused.empty()) {
        w.key("pathRefused").begin_array();
        for (const auto& refused : result.path_refused) {
            w.string(refused);
        }
        w.end_array();
    }
    w.end_object();
    return w.take();
}

std::string serialize_runtime_status(const RuntimeStatus& status) {
    JsonWriter w;
    w.begin_object();
    w.key("nodeVersion").string(status.node_version);
    w.key("npmVersion").string(status.npm_version);
    w.key("ok").boolean(status.ok);
    // "refused" appears only when a refusal text is set.
    if (status.refused) {
        w.key("refused").string(*status.refused);
    }
    w.end_object();
    return w.take();
}

std::string serialize_session_info(const SessionInfo& info) {
    JsonWriter w;
    w.begin_object();
    w.key("loggedIn").boolean(info.logged_in);
    w.key("email").string(info.email);
    w.end_object();
    return w.take();
}

} // namespace kavrel
