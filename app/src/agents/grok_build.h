// Grok Build: the service as a Responses-style model provider in config.toml, made the default.
#pragma once

#include <filesystem>
#include <string>

#include "agents/agent_row.h"

namespace kavrel {

// "config.toml" in GROK_HOME when set and not empty (as given), else in ".grok" in home.
Result<std::filesystem::path> grok_config_path();

Result<std::vector<std::filesystem::path>> grok_build_config_files();
Status edit_grok_build(const ConfigureInput& input, std::span<const fs::path> files,
                       ConfigureRun& run);

// The agent's run with `model` as its only model.
Result<ConfigureResult> configure_grok_build(const std::string& model, const std::string& api_key);

// Never fails.
AgentStatus detect_grok_build();

} // namespace kavrel
