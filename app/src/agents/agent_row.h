// The row of the agent table and what an agent's own file needs to write its row: the edit step's
// input, the run guard, and the calls that run or report an agent by its id. Agent files include
// this header; the table (agent_table.cpp) includes theirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/documents.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

using Models = std::vector<std::string>;

// Everything an edit step may be handed. `models` is the validated list.
struct ConfigureInput {
    const Models& models;
    const std::string& api_key;
    std::uint16_t gateway_port;
    const std::string& gateway_token;
};

// Reads the agent's files (already backed up), edits only the entries the program owns and stages
// the new texts (and deletions) in the run; writes nothing itself.
using EditStep = Status (*)(const ConfigureInput& input, std::span<const fs::path> files,
                            ConfigureRun& run);

// What a row's optional `prepare` step hands back: held until the run ends (a lock), or empty.
using RunGuard = std::shared_ptr<void>;

struct AgentRow {
    std::string_view id;
    std::string_view name;
    std::string_view kind; // "cli" or "desktop"
    // Configured with the local gateway's port and token rather than the API key.
    bool uses_gateway;
    // The APIs the agent calls the service with (through the gateway for a gateway agent), by the
    // service catalog's protocol names: "anthropic", "openai-responses", "openai-chat", "gemini".
    // Of two, the configuration takes the one its first model speaks. The page offers an agent
    // only the models that speak one of them.
    std::span<const std::string_view> protocols;
    // Takes only the first of the chosen models; the page offers the agent one.
    bool single_model = false;
    // Its configuration files, backed up in this order before the edit step runs. The first is
    // the one the status names.
    Result<std::vector<fs::path>> (*config_files)();
    // The files a run may write besides those (Codex's profile files, Claude Code's .claude.json),
    // none when empty. A run clears what killed runs left beside them as beside its own files.
    Result<std::vector<fs::path>> (*other_files)() = nullptr;
    EditStep edit;
    std::string_view success_message;
    // Checks and work before any file is backed up (none when empty).
    Result<RunGuard> (*prepare)(std::span<const fs::path> files) = nullptr;
    // A convenience step after the files are written (with the run's test seams): a failure never
    // fails the run; it is a warning of its result, whose text is added to the message too (none
    // when empty).
    std::optional<ConfigureWarning> (*after_write)(const AtomicWriteHooks& hooks) = nullptr;
    // The status rule. Empty: the agent counts as installed when the folder of its first file
    // exists or `program_found` says so, and as configured when that file mentions the service
    // host (or, for a gateway agent, the gateway's address).
    AgentStatus (*status)() = nullptr;
    bool (*program_found)() = nullptr;
    // A gateway agent's models as its files name them now (none when empty).
    Result<Models> (*configured_models)() = nullptr;
    bool restart_required = true;
    // Where the agent stands in the detected list.
    int listed_at = 0;
};

// The file list of an agent with one configuration file.
inline Result<std::vector<fs::path>> single_file(Result<fs::path> path) {
    KAVREL_TRY_ASSIGN(file, std::move(path));
    return std::vector<fs::path>{std::move(file)};
}

// The calls by id below are defined with the table (agent_table.cpp), where the rows are.

// A status with the row's id, name, kind and restart rule, nothing found yet (for rows with their
// own status rule); the id must be in the table.
AgentStatus empty_status(std::string_view id);

// The agents' own entry points: the run of `id` with the API key, or with the gateway's port and
// token.
Result<ConfigureResult> configure_with_key(std::string_view id, const Models& models,
                                           const std::string& api_key);
Result<ConfigureResult> configure_with_gateway(std::string_view id, const Models& models,
                                               std::uint16_t port, const std::string& token);

// The status of one agent by its row's rule; the id must be in the table.
AgentStatus agent_status(std::string_view id);

} // namespace kavrel
