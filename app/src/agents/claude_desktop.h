// Claude Desktop: pointed at the local gateway through its third-party deployment mode and one
// entry of its configuration library, applied. All files are written as one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "lib/json.h"

namespace kavrel {

// The program's entry in Claude Desktop's configuration library: its file name, its record id in
// "_meta.json" and the applied id.
inline constexpr const char* CLAUDE_DESKTOP_ENTRY_ID = "5b1f9a70-2f3c-4d8e-9a41-7c6e0b3d5a21";

// CLAUDE_USER_DATA_DIR when set and not empty; else the existing ones of roaming "Claude", local
// "Claude-Data" and the package's "LocalCache/Roaming/Claude", or one fallback when none exists.
Result<std::vector<std::filesystem::path>> claude_user_data_dirs();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> claude_desktop_config_files();
Status edit_claude_desktop(const ConfigureInput& input, std::span<const fs::path> files,
                           ConfigureRun& run);
Result<RunGuard> claude_desktop_prepare(std::span<const fs::path> files);

// The models of the program's configuration-library entry. Fails when it names none.
Result<std::vector<std::string>> claude_desktop_configured_models();

Result<ConfigureResult> configure_claude_desktop(const std::vector<std::string>& models,
                                                 std::uint16_t port, const std::string& token);

// Never fails.
AgentStatus detect_claude_desktop();

namespace claude_desktop {

// "Claude-3p" in the local application-data folder (not created here).
Result<std::filesystem::path> profile_dir();
Result<std::filesystem::path> library_entry_path();
Result<std::filesystem::path> library_meta_path();

// The file's JSON object; a missing file is an empty object.
Result<Json> read_json_object(ConfigureRun& run, const std::filesystem::path& path);
Result<std::string> to_pretty_json(const Json& value);
// Removes every object of the list whose "id" is CLAUDE_DESKTOP_ENTRY_ID.
void drop_entry_with_id(Json& entries);

} // namespace claude_desktop
} // namespace kavrel
