// Oh My Pi: the service as the provider "kavrelon" in the agent folder's YAML models file, and
// the first chosen model as its default model role in the YAML config file. The agent folder
// depends on an optional profile and on PI_CONFIG_DIR / PI_CODING_AGENT_DIR.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "config/yaml_document.h"

namespace kavrel {

inline constexpr std::size_t MAX_OMP_PROFILE_BYTES = 64;

// The agent folder: <root>/profiles/<profile>/agent with a profile (OMP_PROFILE, else
// PI_PROFILE), else PI_CODING_AGENT_DIR (absolute) when set, else <root>/agent, where <root> is
// home joined with PI_CONFIG_DIR (leading slashes dropped) or ".omp". Errors: "cannot resolve
// home directory", "invalid Oh My Pi profile: {}", "PI_CODING_AGENT_DIR must be an absolute
// directory". Does not look at the disk.
Result<std::filesystem::path> omp_agent_dir();
// "models.yml", else an existing "models.yaml", in the agent folder.
Result<std::filesystem::path> omp_models_path();
// "config.yml", else an existing "config.yaml", in the agent folder.
Result<std::filesystem::path> omp_config_path();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> oh_my_pi_config_files();
Status edit_oh_my_pi(const ConfigureInput& input, std::span<const fs::path> files,
                     ConfigureRun& run);
Result<RunGuard> oh_my_pi_prepare(std::span<const fs::path> files);

Result<ConfigureResult> configure_oh_my_pi(const std::vector<std::string>& models,
                                           const std::string& api_key);

// Never fails: what cannot be found or read counts as not installed or not configured.
AgentStatus detect_oh_my_pi();

namespace oh_my_pi {

// The file's YAML mapping; a missing or blank file is an empty mapping, one of only comments is
// refused as not a mapping.
Result<YamlNode> read_yaml_mapping(ConfigureRun& run, const std::filesystem::path& path);

} // namespace oh_my_pi
} // namespace kavrel
