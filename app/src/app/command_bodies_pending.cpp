// Bodies of commands whose serving module is not built yet. The bridge answers each listed
// command with "command {} is not available yet" and never runs these definitions; they exist
// so that the program links. Delete a definition and its name here when its module implements
// the body (see command_bodies.h).
#include "app/command_bodies.h"

#include <algorithm>
#include <array>

namespace kavrel {
namespace {

constexpr std::array<std::string_view, 8> PENDING = {
    "detect_agents", "runtime_status",       "install_agent", "launch_agent",
    "launch_status", "launch_codex_desktop", "update_status", "install_update",
};

} // namespace

bool command_body_pending(std::string_view command) {
    return std::find(PENDING.begin(), PENDING.end(), command) != PENDING.end();
}

std::string command_not_available_text(std::string_view command) {
    return "command " + std::string(command) + " is not available yet";
}

std::vector<AgentStatus> detect_all_agents() {
    return {};
}

RuntimeStatus runtime_status() {
    return RuntimeStatus{};
}

Result<ActionResult> install_agent(const std::string&) {
    return fail(command_not_available_text("install_agent"));
}

Result<ActionResult> launch_agent(const std::string&, const std::optional<std::string>&) {
    return fail(command_not_available_text("launch_agent"));
}

Result<ActionResult> launch_codex_desktop() {
    return fail(command_not_available_text("launch_codex_desktop"));
}

std::map<std::string, bool> launch_status_map() {
    return {};
}

Result<UpdateStatus> update_status() {
    return fail(command_not_available_text("update_status"));
}

Result<std::string> install_update() {
    return fail(command_not_available_text("install_update"));
}

} // namespace kavrel
