// Pi: the service as the provider "kavrelon" in the agent folder's models.json, and as Pi's
// default provider and model in its settings.json. Both files are read as JSON5.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "lib/json.h"

namespace kavrel {

// PI_CODING_AGENT_DIR when set and not empty (it must be absolute: "PI_CODING_AGENT_DIR must be
// an absolute directory"), else ".pi/agent" in home. Does not look at the disk.
Result<std::filesystem::path> pi_agent_dir();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> pi_config_files();
Status edit_pi(const ConfigureInput& input, std::span<const fs::path> files, ConfigureRun& run);

Result<ConfigureResult> configure_pi(const std::vector<std::string>& models,
                                     const std::string& api_key);

namespace pi {

// The file's JSON5 object; a missing file is an empty object.
Result<Json> read_json5_object(ConfigureRun& run, const std::filesystem::path& path);

} // namespace pi
} // namespace kavrel
