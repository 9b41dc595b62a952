// Agent detection: every agent's status by its row's rule in the agent table.
#include "installer/detect.h"

#include "agents/agent_table.h"

namespace kavrel::installer {

std::vector<AgentStatus> detect_all_agents() {
    return detect_agents();
}

} // namespace kavrel::installer
