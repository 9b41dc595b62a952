// Hermes ("Hermes Agent"): the service as the custom provider "kavrelon" in its config.yaml, and
// that provider with the first chosen model as Hermes' default model.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"

namespace kavrel {

// "config.yaml" in HERMES_HOME when set and not empty (as given), else in ".hermes" of the home
// folder ("cannot resolve home directory"), where Hermes reads it on Linux. Does not look at the
// disk.
Result<std::filesystem::path> hermes_config_path();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> hermes_config_files();
Status edit_hermes(const ConfigureInput& input, std::span<const fs::path> files, ConfigureRun& run);

Result<ConfigureResult> configure_hermes(const std::vector<std::string>& models,
                                         const std::string& api_key);

} // namespace kavrel
