// Codex: the service as Codex's model provider with one profile per chosen model in config.toml,
// and auth.json switched to API-key sign-in with the service's key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"

namespace kavrel {

// CODEX_HOME when set and not empty (as given, relative or not), else ".codex" in home. The
// agent status collector builds Codex's status from it.
Result<std::filesystem::path> codex_home_dir();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> codex_config_files();
// The profile files a run may write or delete, kavrelon-1 to kavrelon-24 (see
// AgentRow::other_files).
Result<std::vector<std::filesystem::path>> codex_other_files();
Status edit_codex(const ConfigureInput& input, std::span<const fs::path> files, ConfigureRun& run);

Result<ConfigureResult> configure_codex(const std::vector<std::string>& models,
                                        const std::string& api_key);

} // namespace kavrel
