// The command bodies that other subsystems serve, as the command bridge calls them. The bridge
// decodes the arguments, picks the thread and writes the answer; each body only does its work.
//
// Each body is defined in this folder, next to the bridge, and calls the module that serves it
// (modules never include this folder).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/configure.h"
#include "app/command_call.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

// Local gateway (gateway_commands.cpp).
//
// `ProxyStatus` as compact JSON (`configured`, `running`, `error`). Starts the gateway when an
// API key is stored; never fails. Runs on the blocking pool (the start binds and spawns).
std::string proxy_status();
// Starts the local gateway once per process and answers its port. Blocks until the start is
// decided.
Result<std::uint16_t> ensure_gateway_started();
// Gives the agents configured with the gateway a new token (give_gateway_agents_token), and says
// on standard error how each one went. The gateway's agent token writer.
void give_gateway_agents_token_reported(std::uint16_t port, const std::string& token);

// Agent configuration (configure_commands.cpp).
//
// stored_api_key, gateway_token and dispatch wired to the credential store and
// dispatch_configure, ensure_gateway_started to the local gateway's start. provision_key is left
// empty for the sign-in module to fill in; an empty one fails the command with "... is not
// available".
ConfigureServices default_configure_services();

// Tool installation and launch.
//
// The agent status list, in display order. Runs on the blocking pool; a body that throws gives
// the empty list.
std::vector<AgentStatus> detect_all_agents();
// Node.js and npm probe. Runs on the blocking pool (it starts both tools); never fails.
RuntimeStatus runtime_status();
// These four run on the blocking pool: they start or wait for child processes.
Result<ActionResult> install_agent(const std::string& agent_id);
Result<ActionResult> launch_agent(const std::string& agent_id,
                                  const std::optional<std::string>& cwd);
Result<ActionResult> launch_codex_desktop();
// The chosen folder, or none when the dialog was cancelled. Runs on the blocking pool; the
// dialog itself is the shell's (`app.pick_folder`). Never fails.
std::optional<std::string> pick_folder(const AppHandle& app,
                                       const std::optional<std::string>& default_path,
                                       const std::optional<std::string>& title);
// Whether each agent id and "codex-desktop" can be started now. Runs on the blocking pool; a
// body that throws gives the empty map.
std::map<std::string, bool> launch_status_map();

} // namespace kavrel
