// The one form in which the gateway answers an error of its own, whoever finds it: the guard, a
// relay, a model list or the server when a handler fails.
#pragma once

#include <string_view>

#include "proxy/gateway_server.h"

namespace kavrel::proxy {

// Status plus the compact body {"error":{"message":text}} with Content-Type "application/json"
// and no other header.
GatewayReply gateway_error_response(int status, std::string_view message);

// The answer when a handler throws: 500 "internal gateway error", with what was thrown written to
// standard error. Call it only inside a catch block.
GatewayReply handler_failure_reply();

} // namespace kavrel::proxy
