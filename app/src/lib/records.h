// The fixed records that commands answer, and their compact JSON writers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel {

struct AgentStatus {
    std::string id;
    std::string name;
    std::string kind; // "desktop" or "cli"
    bool installed = false;
    std::optional<std::string> config_path;
    bool configured = false;
    bool restart_required = false;
};

// A step of a configure run that succeeded and was not done, or lost what another program saved.
struct ConfigureWarning {
    std::string kind;                // the step: "onboardingNotUpdated"
    std::string text;                // the note as the result's message says it
    std::optional<std::string> file; // the file the step was for
    std::string cause;               // the step's failure
    // Each save of another program that the run lost, in the order lost: "save", or
    // "possibleSave" when it could not be told (written as null when there is none).
    std::vector<std::string> lost;
    std::optional<std::string> kept_as; // the copy of that file as the run read it
};

struct ConfigureResult {
    bool ok = true;
    std::string message;
    std::optional<std::string> backup_path;
    bool restart_required = true;
    // What the run did not do or lost, each also told in `message`.
    std::vector<ConfigureWarning> warnings;
};

struct UpdateStatus {
    std::string current_version;
    std::string latest_version;
    std::string min_supported_version;
    bool update_available = false;
    bool force_update = false;
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    std::optional<std::string> release_notes;
};

struct ActionResult {
    bool ok = false;
    std::string message;
    // A launch: the folders left off the PATH the started tool got, each as the refusal that says
    // why; written as the member `pathRefused` only when there is one.
    std::vector<std::string> path_refused;
};

struct RuntimeStatus {
    std::optional<std::string> node_version;
    std::optional<std::string> npm_version;
    bool ok = false;
    // Why the program's own Node.js was not run (a folder or link another account could change),
    // when that left none usable; written as the member `refused` only when there is one.
    std::optional<std::string> refused;
};

struct SessionInfo {
    bool logged_in = false;
    std::optional<std::string> email;
};

std::string serialize_agent_status(const std::vector<AgentStatus>& agents);
std::string serialize_configure_result(const ConfigureResult& result);
std::string serialize_update_status(const UpdateStatus& status);
std::string serialize_action_result(const ActionResult& result);
std::string serialize_runtime_status(const RuntimeStatus& status);
std::string serialize_session_info(const SessionInfo& info);

} // namespace kavrel
