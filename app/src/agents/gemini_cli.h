// Gemini CLI: pointed at the local gateway through its .env file (base URL, gateway token, model)
// and switched to API-key sign-in in settings.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

// ".gemini" in home (no override); the agent status collector looks for ".env" there.
Result<std::filesystem::path> gemini_config_dir();

Result<ConfigureResult> configure_gemini_cli(const std::string& model, std::uint16_t port,
                                             const std::string& gateway_token);

} // namespace kavrel
