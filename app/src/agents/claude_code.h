// Claude Code: the service as the auth token, base URL and model slots in the env block of its
// settings.json, and its first-run onboarding marked done in .claude.json.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "lib/json.h"

namespace kavrel {

// The models Claude Code's settings take: five fixed slots and its custom model option. The page
// lets no more be chosen for it.
inline constexpr std::size_t CLAUDE_CODE_MODEL_SLOTS = 6;

// CLAUDE_CONFIG_DIR when set and not empty (as given), else ".claude" in home.
Result<std::filesystem::path> claude_config_dir();
// ".claude.json" in CLAUDE_CONFIG_DIR when set and not empty, else directly in home.
Result<std::filesystem::path> claude_json_path();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> claude_code_config_files();
// .claude.json, which a run marks onboarded (see AgentRow::other_files).
Result<std::vector<std::filesystem::path>> claude_code_other_files();
Status edit_claude_code(const ConfigureInput& input, std::span<const fs::path> files,
                        ConfigureRun& run);
// Marks onboarding done in .claude.json; a failure is the warning "onboardingNotUpdated"
// ("Onboarding was not updated: {}").
std::optional<ConfigureWarning> claude_code_after_write(const AtomicWriteHooks& hooks);

Result<ConfigureResult> configure_claude_code(const std::vector<std::string>& models,
                                              const std::string& api_key);

// Never fails: what cannot be found or read counts as not installed or not configured.
AgentStatus detect_claude_code();

namespace claude_code {

// The file's JSON object, read through the run (leading byte-order marks dropped); a missing file
// is an empty object.
Result<Json> read_settings_object(ConfigureRun& run, const std::filesystem::path& path);
// Sets hasCompletedOnboarding through `run`, made again from a fresh read when the file changed
// meanwhile; the bytes read are backed up, and the file is not written when that backup fails.
Status mark_onboarding_complete(ConfigureRun& run, const std::filesystem::path& path,
                                const AtomicWriteHooks& hooks = {});

} // namespace claude_code
} // namespace kavrel
