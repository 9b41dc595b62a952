// The gateway's command bodies, as the command bridge calls them: the `proxy_status` command and
// the gateway start that `configure_agent` uses; and the agent configuration the gateway start
// uses when it owes the agents a new token.
#include <cstdio>

#include "app/command_bodies.h"
#include "proxy/gateway.h"

namespace kavrel {

std::string proxy_status() {
    return proxy::serialize_proxy_status(proxy::proxy_status());
}

Result<std::uint16_t> ensure_gateway_started() {
    return proxy::ensure_gateway_started();
}

void give_gateway_agents_token_reported(std::uint16_t port, const std::string& token) {
    for (const auto& rewrite : give_gateway_agents_token(port, token)) {
        if (rewrite.result) {
            std::fprintf(stderr, "[proxy] %s was given the new gateway token\n",
                         rewrite.name.c_str());
        } else {
            std::fprintf(stderr, "[proxy] could not give %s the new gateway token: %s\n",
                         rewrite.name.c_str(), rewrite.result.error().c_str());
        }
    }
}

} // namespace kavrel
