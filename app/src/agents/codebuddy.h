// CodeBuddy: one model entry per chosen model in models.json, each pointing at the service's
// chat-completions address, the first model chosen in settings.json and the API key put into
// CodeBuddy's settings environment so that it skips its own login.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "lib/json.h"

namespace kavrel {

// CODEBUDDY_CONFIG_DIR when set and not empty (as given), else ".codebuddy" in home. Does not
// look at the disk.
Result<std::filesystem::path> codebuddy_config_dir();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> codebuddy_config_files();
Status edit_codebuddy(const ConfigureInput& input, std::span<const fs::path> files,
                      ConfigureRun& run);

Result<ConfigureResult> configure_codebuddy(const std::vector<std::string>& models,
                                            const std::string& api_key);

namespace codebuddy {

// The file's strict JSON object with leading byte-order marks dropped; a missing file, or one of
// only white space (after the marks), is an empty object.
Result<Json> read_strict_json_object(ConfigureRun& run, const std::filesystem::path& path);

} // namespace codebuddy
} // namespace kavrel
