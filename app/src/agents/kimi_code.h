// Kimi Code: one provider entry for the service, one model entry per chosen model and the default
// model, in Kimi Code's config.toml.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"

namespace kavrel {

// Output size written for every Kimi Code model entry.
inline constexpr long long KIMI_MAX_OUTPUT_SIZE = 8192;

// "config.toml" in KIMI_CODE_HOME when set and not empty (as given), else in ".kimi-code" in home.
Result<std::filesystem::path> kimi_config_path();

Result<std::vector<std::filesystem::path>> kimi_code_config_files();
Status edit_kimi_code(const ConfigureInput& input, std::span<const fs::path> files,
                      ConfigureRun& run);

Result<ConfigureResult> configure_kimi_code(const std::vector<std::string>& models,
                                            const std::string& api_key);

// Never fails.
AgentStatus detect_kimi_code();

class TomlDocument;

namespace kimi {

// Makes the top-level `key` a table (created empty when absent); "{key} must be a table" when it
// is a plain value or an inline table.
Status toml_table_entry(TomlDocument& document, const std::string& key);

} // namespace kimi

} // namespace kavrel
