// The Anthropic Messages relay: an agent's Messages request goes to the service's own Messages
// endpoint unchanged, authorised with the stored API key, and a successful answer comes back
// piece by piece as it arrives, streamed or not. Neither body is read or translated.
#pragma once

#include "proxy/gateway_state.h"

namespace kavrel::proxy {

// POST "/claude-desktop", "/claude-desktop/v1/messages" and "/v1/messages".
void handle_messages(const GatewayState& state, GatewayRequest request, AsyncReply reply);

} // namespace kavrel::proxy
