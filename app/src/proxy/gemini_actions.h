// The gateway's Gemini model actions: POST "/v1beta/models/{model}:{method}" from Gemini CLI.
// countTokens is answered locally; generateContent and streamGenerateContent become one
// chat-completions request to the service, answered in Gemini's form, whole or as a stream of
// "data:" frames. Answered on the gateway's I/O thread; only the translation of a large body or
// answer runs on a thread of its own.
#pragma once

#include "proxy/gateway_state.h"

namespace kavrel::proxy {

// POST "/v1beta/models/{action}".
void handle_gemini_action(const GatewayState& state, GatewayRequest request, AsyncReply reply);

} // namespace kavrel::proxy
