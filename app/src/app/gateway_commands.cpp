// The gateway's command bodies, as the command bridge calls them: the `proxy_status` command and
// the gateway start that `configure_agent` uses.
#include "app/command_bodies.h"
#include "proxy/gateway.h"

namespace kavrel {

std::string proxy_status() {
    return proxy::serialize_proxy_status(proxy::proxy_status());
}

Result<std::uint16_t> ensure_gateway_started() {
    return proxy::ensure_gateway_started();
}

} // namespace kavrel
