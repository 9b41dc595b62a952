// The thirteen agents as one table, and the one run that configures any of them.
//
// A row holds what the program knows of an agent: its id and name, where its configuration lives,
// whether it is configured with the local gateway, its edit step and its status rule. The run
// around every edit step is the same: resolve the files, back each one up, let the edit step read
// and edit them and stage the new texts, write them all or none, and answer the run's result.
//
// Adding an agent: write its edit step (and config_files) in agents/<id>.cpp and add its row to
// AGENTS in agent_table.cpp; docs/architecture.md ("Adding an agent") lists the other places that
// name agents, which tests hold against this table.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "agents/agent_row.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

inline constexpr std::size_t AGENT_COUNT = 13;

// The rows, in the order of the agent ids.
std::span<const AgentRow> agent_table();

// The agent ids in table order, compared byte for byte.
extern const std::array<std::string_view, AGENT_COUNT> AGENT_IDS;

// The row of `id`, compared byte for byte; none for an unknown id.
const AgentRow* find_agent(std::string_view id);

// The whole run for one row (the models are already validated). `hooks` are the writes' test
// seams.
Result<ConfigureResult> run_configure(const AgentRow& row, const ConfigureInput& input,
                                      const AtomicWriteHooks& hooks = {});

// Every agent's status, in the listed order. Never fails.
std::vector<AgentStatus> detect_agents();

} // namespace kavrel
