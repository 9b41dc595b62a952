// The installer's command bodies, as the command bridge calls them: agent detection, the Node.js
// status, agent installation, the launch status and the two launch commands.
#include "app/command_bodies.h"
#include "installer/detect.h"
#include "installer/install.h"
#include "installer/launch.h"
#include "installer/node_probe.h"

namespace kavrel {

std::vector<AgentStatus> detect_all_agents() {
    return installer::detect_all_agents();
}

RuntimeStatus runtime_status() {
    return installer::runtime_status();
}

Result<ActionResult> install_agent(const std::string& agent_id) {
    return installer::install_agent(agent_id);
}

Result<ActionResult> launch_agent(const std::string& agent_id,
                                  const std::optional<std::string>& cwd) {
    return installer::launch_agent(agent_id, cwd);
}

Result<ActionResult> launch_codex_desktop() {
    return installer::launch_codex_desktop();
}

std::map<std::string, bool> launch_status_map() {
    return installer::collect_launch_status();
}

} // namespace kavrel
