// OpenClaw: the service as the provider "kavrelon" in ~/.openclaw/openclaw.json (JSON5) and the
// first chosen model as the primary model of OpenClaw's agents.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"

namespace kavrel {

// OPENCLAW_CONFIG_PATH, else "openclaw.json" in OPENCLAW_STATE_DIR, else ".openclaw/openclaw.json"
// in OPENCLAW_HOME or home (each variable trimmed, a leading "~" the home). Does not look at the
// disk.
Result<std::filesystem::path> openclaw_config_path();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> openclaw_config_files();
Status edit_openclaw(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run);

Result<ConfigureResult> configure_openclaw(const std::vector<std::string>& models,
                                           const std::string& api_key);

} // namespace kavrel
