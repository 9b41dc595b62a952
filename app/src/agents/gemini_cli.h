// Gemini CLI: pointed at the local gateway through its .env file (base URL, gateway token, model)
// and switched to API-key sign-in in settings.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "agents/agent_row.h"

namespace kavrel {

// ".gemini" in home (no override); the agent status collector looks for ".env" there.
Result<std::filesystem::path> gemini_config_dir();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> gemini_cli_config_files();
Status edit_gemini_cli(const ConfigureInput& input, std::span<const fs::path> files,
                       ConfigureRun& run);

// The model that ".env" names (GEMINI_MODEL). Fails when it names none.
Result<Models> gemini_cli_configured_models();

Result<ConfigureResult> configure_gemini_cli(const std::string& model, std::uint16_t port,
                                             const std::string& gateway_token);

} // namespace kavrel
