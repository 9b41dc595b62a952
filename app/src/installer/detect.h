// Agent detection: for each of the thirteen agents whether it is installed, where its
// configuration file is, whether the service (for Gemini CLI the local gateway) is written into
// it, and whether it must be restarted after it is configured.
#pragma once

#include <vector>

#include "lib/records.h"

namespace kavrel::installer {

// The thirteen records in display order: claude-code, codex, grok-build, opencode, openclaw,
// hermes, pi, minimax-code, kimi-code, oh-my-pi, codebuddy, claude-desktop, gemini-cli, each by
// its row's status rule in the agent table. Never fails; blocks on file-system calls.
std::vector<AgentStatus> detect_all_agents();

} // namespace kavrel::installer
