// Finders of the agents' command-line tools. Codex and Claude Code have their own: fixed install
// locations first, then PATH, refusing a hit that belongs to the vendor's desktop app. The other
// agents are looked up on the augmented PATH under their command names. Nothing found is simply
// no path; none of them fails.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace kavrel::discovery {

// The command names under which an agent's tool is looked up, in lookup order (agent id compared
// exactly); none for "claude-desktop" and for ids the program does not know.
std::optional<std::span<const std::string_view>> cli_names_for_agent(std::string_view agent_id);

// One agent's tool under one command name: `find_codex_cli` for "codex" and `find_claude_cli` for
// "claude-code" (the name unused); otherwise `find_on_path` after `augment_path`.
std::optional<std::filesystem::path> find_agent_cli(std::string_view agent_id,
                                                    std::string_view name);

// The Codex tool: after `augment_path`, the executable "codex" in ".local/bin", ".codex/bin",
// ".npm-global/bin" and ".npm/bin" under the profile folder, then in "npm" of the roaming
// application-data folder; else "codex" on PATH unless that hit lies in a Codex desktop app.
std::optional<std::filesystem::path> find_codex_cli();

// The Claude Code tool: as `find_codex_cli`, with ".claude/local" in place of ".codex/bin", the
// name "claude" and the Claude desktop app's places.
std::optional<std::filesystem::path> find_claude_cli();

} // namespace kavrel::discovery
