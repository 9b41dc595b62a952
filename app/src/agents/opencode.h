// OpenCode: the service as the OpenAI-compatible provider "kavrelon" and OpenCode's default model
// in $XDG_CONFIG_HOME/opencode (else ~/.config/opencode), file opencode.jsonc or opencode.json.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"

namespace kavrel {

// Written as "$schema" into a file the configurator creates.
inline constexpr const char* OPENCODE_SCHEMA_URL = "https://opencode.ai/config.json";

// "opencode.jsonc" in the opencode folder of XDG_CONFIG_HOME (else ~/.config) when it exists, else
// "opencode.json" there (existing or not). Reads only the two names' metadata.
Result<std::filesystem::path> opencode_config_path();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> opencode_config_files();
Status edit_opencode(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run);

Result<ConfigureResult> configure_opencode(const std::vector<std::string>& models,
                                           const std::string& api_key);

} // namespace kavrel
