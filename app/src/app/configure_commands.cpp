// What the configure_agent command needs from the sign-in, credential and gateway modules, wired
// here so that the agents module depends on none of them.
#include "agents/configure.h"
#include "app/command_bodies.h"
#include "auth/credentials.h"

namespace kavrel {

ConfigureServices default_configure_services() {
    return ConfigureServices{
        .provision_key = {},
        .stored_api_key = [] { return credential_get(CRED_API_KEY); },
        .ensure_gateway_started = [] { return ensure_gateway_started(); },
        .gateway_token = [] { return gateway_token(); },
        .dispatch = dispatch_configure,
    };
}

} // namespace kavrel
